// Global shortcuts through the desktop portal in a headless Wayland session
// (scripts/wayland-session): the real xdg-desktop-portal frontend and a desktop backend that binds
// the requested triggers in sway. Keys are pressed with wtype, as a keyboard would.

#include "shortcuts/PortalHotKeyBackend.h"
#include "shortcuts/ShortcutManager.h"
#include "shortcuts/ShortcutRegistry.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace wexo;

namespace {

// Presses keys given as wtype's arguments, e.g. "-M logo -M shift a -m shift -m logo".
bool wtype(const QString& keys) {
    // A delay first: wtype's first key can be lost while the compositor takes its keymap.
    return QProcess::execute(QStringLiteral("wtype"),
                             QStringList{QStringLiteral("-s"), QStringLiteral("300")} +
                                 keys.split(QLatin1Char(' '))) == 0;
}

// The shortcut lists the desktop's backend was asked to bind, oldest first.
QList<QJsonArray> bindRequests() {
    QFile log(qEnvironmentVariable("WEXO_PORTAL_BACKEND_STATE") + QStringLiteral("/calls.jsonl"));
    QList<QJsonArray> requests;
    if (!log.open(QIODevice::ReadOnly))
        return requests;
    for (const QByteArray& line : log.readAll().split('\n')) {
        const QJsonObject call = QJsonDocument::fromJson(line).object();
        if (call.value(QStringLiteral("method")) == QStringLiteral("BindShortcuts"))
            requests.append(call.value(QStringLiteral("shortcuts")).toArray());
    }
    return requests;
}

} // namespace

class ShortcutPortalTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<ShortcutRegistry> m_registry;
    std::unique_ptr<ShortcutManager> m_manager;
    PortalHotKeyBackend* m_backend = nullptr;
    std::unique_ptr<QSignalSpy> m_bound;
    QStringList m_pressed;

private slots:
    void initTestCase() {
        QVERIFY(PortalHotKeyBackend::isAvailable());
        auto backend = std::make_unique<PortalHotKeyBackend>();
        m_backend = backend.get();
        m_bound = std::make_unique<QSignalSpy>(m_backend, &PortalHotKeyBackend::bound);
        m_registry = std::make_unique<ShortcutRegistry>(
            std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat),
            std::move(backend));
        connect(m_registry.get(), &ShortcutRegistry::keyDown, this,
                [this](const ShortcutName& name) { m_pressed.append(name.identifier()); });
        m_manager = std::make_unique<ShortcutManager>(*m_registry); // declares the four with their defaults
    }

    // The portal session binds the four shortcuts, each with a description and its default as
    // the preferred trigger; the desktop's answer names what it bound.
    void theFourShortcutsAreBoundWithTheirTriggers() {
        QTRY_VERIFY_WITH_TIMEOUT(!m_bound->isEmpty(), 10000);
        const auto triggers = m_bound->last().at(0).value<QMap<QString, QString>>();
        const QMap<QString, QString> expected{
            {QStringLiteral("areaShortcut"), QStringLiteral("SHIFT+LOGO+a")},
            {QStringLiteral("screenShortcut"), QStringLiteral("SHIFT+LOGO+s")},
            {QStringLiteral("showHideAppShortcut"), QStringLiteral("ALT+LOGO+h")},
            {QStringLiteral("showHideChatShortcut"), QStringLiteral("ALT+LOGO+c")}};
        QCOMPARE(triggers, expected);
        const QJsonArray last = bindRequests().last();
        QCOMPARE(last.size(), 4);
        for (const QJsonValue& shortcut : last)
            QVERIFY(!shortcut.toArray()
                         .at(1)
                         .toObject()
                         .value(QStringLiteral("description"))
                         .toString()
                         .isEmpty());
    }

    void pressingABoundTriggerRunsItsShortcut_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("name");
        QTest::newRow("area") << QStringLiteral("-M logo -M shift a -m shift -m logo")
                              << QStringLiteral("areaShortcut");
        QTest::newRow("screen") << QStringLiteral("-M logo -M shift s -m shift -m logo")
                                << QStringLiteral("screenShortcut");
        QTest::newRow("bar") << QStringLiteral("-M logo -M alt h -m alt -m logo")
                             << QStringLiteral("showHideAppShortcut");
        QTest::newRow("chat") << QStringLiteral("-M logo -M alt c -m alt -m logo")
                              << QStringLiteral("showHideChatShortcut");
    }

    void pressingABoundTriggerRunsItsShortcut() {
        QFETCH(QString, keys);
        QFETCH(QString, name);
        QTRY_VERIFY_WITH_TIMEOUT(!m_bound->isEmpty(), 10000);
        m_pressed.clear();
        QVERIFY(wtype(keys));
        QTRY_COMPARE_WITH_TIMEOUT(m_pressed.size(), 1, 5000);
        QCOMPARE(m_pressed, QStringList{name});
    }

    // A new binding in the preferences binds the session's shortcuts again: the new trigger runs
    // the shortcut and the old one no longer does.
    void rebindingBindsTheNewTrigger() {
        m_bound->clear();
        const KeyShortcut newShortcut{Qt::Key_K, ModifierRole::Control | ModifierRole::Option};
        m_registry->setShortcut(ShortcutName::areaShortcut(), newShortcut);
        QTRY_VERIFY_WITH_TIMEOUT(!m_bound->isEmpty(), 10000);
        const auto triggers = m_bound->last().at(0).value<QMap<QString, QString>>();
        QCOMPARE(triggers.value(QStringLiteral("areaShortcut")), QStringLiteral("CTRL+ALT+k"));

        m_pressed.clear();
        QVERIFY(wtype(QStringLiteral("-M logo -M shift a -m shift -m logo")));
        QVERIFY(wtype(QStringLiteral("-M ctrl -M alt k -m alt -m ctrl")));
        QTRY_COMPARE_WITH_TIMEOUT(m_pressed.size(), 1, 5000);
        QTest::qWait(500);
        QCOMPARE(m_pressed, QStringList{QStringLiteral("areaShortcut")});
    }
};

QTEST_MAIN(ShortcutPortalTest)
#include "ShortcutPortalTest.moc"
