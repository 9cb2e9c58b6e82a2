// wexo-atspi-reader APPLICATION [SECONDS]: reads the accessibility tree of a running application
// the way a screen reader does, over AT-SPI on the session's accessibility bus, and prints one
// line per object: its role name, name and description, separated by tabs, indented by depth.
// Waits up to SECONDS (default 20) for the application to expose a push button; exits 1 if it
// never does.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QTextStream>
#include <QThread>

namespace {

// The AT-SPI reference to an accessible object: the owning bus name and its object path,
// marshalled as a D-Bus structure in that order.
struct ObjectRef {
    QString service;
    QDBusObjectPath path;
};

const QDBusArgument& operator>>(const QDBusArgument& argument, ObjectRef& ref) {
    argument.beginStructure();
    argument >> ref.service >> ref.path;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const ObjectRef& ref) {
    argument.beginStructure();
    argument << ref.service << ref.path;
    argument.endStructure();
    return argument;
}

} // namespace

// The metatype declaration lets QDBusReply convert replies into ObjectRef and lists of it; main
// registers both types before the first call.
Q_DECLARE_METATYPE(ObjectRef)

namespace {

const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");

// Every query builds a new Accessible interface on the accessibility bus for the given reference.
class Reader {
public:
    explicit Reader(const QDBusConnection& bus)
        : m_bus(bus) {}

    // An invalid reply gives an empty list, so an object that has vanished or fails to answer just
    // ends its branch.
    QList<ObjectRef> children(const ObjectRef& object) const {
        QDBusInterface accessible(object.service, object.path.path(), accessibleInterface, m_bus);
        const QDBusReply<QList<ObjectRef>> reply = accessible.call(QStringLiteral("GetChildren"));
        return reply.isValid() ? reply.value() : QList<ObjectRef>();
    }

    // A property that cannot be read becomes an empty string.
    QString property(const ObjectRef& object, const char* name) const {
        QDBusInterface accessible(object.service, object.path.path(), accessibleInterface, m_bus);
        return accessible.property(name).toString();
    }

    QString roleName(const ObjectRef& object) const {
        QDBusInterface accessible(object.service, object.path.path(), accessibleInterface, m_bus);
        const QDBusReply<QString> reply = accessible.call(QStringLiteral("GetRoleName"));
        return reply.isValid() ? reply.value() : QString();
    }

    // The lines of the object's subtree; `found` is set when a push button is among them.
    void dump(const ObjectRef& object, int depth, QStringList& lines, bool& found) const {
        const QString role = roleName(object);
        found = found || role == u"push button";
        lines.append(QString(depth * 2, u' ') + role + u'\t' + property(object, "Name") + u'\t' +
                     property(object, "Description"));
        // Objects at depth 32 are still listed, but their children are not read.
        if (depth < 32)
            for (const ObjectRef& child : children(object))
                dump(child, depth + 1, lines, found);
    }

private:
    QDBusConnection m_bus;
};

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    qDBusRegisterMetaType<ObjectRef>();
    qDBusRegisterMetaType<QList<ObjectRef>>();
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        QTextStream(stderr) << "usage: wexo-atspi-reader APPLICATION [SECONDS]\n";
        // Missing arguments exit with 2, separate from the 1 returned when the application cannot
        // be read.
        return 2;
    }
    const QString application = arguments.at(1);
    // A non-numeric SECONDS converts to 0, making the deadline already expired; the do-while loop
    // still scans once.
    const QDeadlineTimer deadline(std::chrono::seconds(arguments.value(2, QStringLiteral("20")).toInt()));

    // The launcher on the session bus reports the address of the separate accessibility bus.
    QDBusInterface launcher(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                            QStringLiteral("org.a11y.Bus"));
    const QDBusReply<QString> address = launcher.call(QStringLiteral("GetAddress"));
    if (!address.isValid()) {
        QTextStream(stderr) << "no accessibility bus: " << address.error().message() << '\n';
        return 1;
    }
    const QDBusConnection bus = QDBusConnection::connectToBus(address.value(), QStringLiteral("a11y"));
    if (!bus.isConnected()) {
        QTextStream(stderr) << "cannot connect to " << address.value() << '\n';
        return 1;
    }
    const Reader reader(bus);
    const ObjectRef desktop{QStringLiteral("org.a11y.atspi.Registry"),
                            QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))};
    QStringList lines;
    // The desktop's children are read again on each pass, since the application may register
    // later. A match on Name must be exact, and lines are refilled for each candidate, so a
    // timeout prints the last tree gathered.
    do {
        for (const ObjectRef& candidate : reader.children(desktop)) {
            if (reader.property(candidate, "Name") != application)
                continue;
            lines.clear();
            bool found = false;
            reader.dump(candidate, 0, lines, found);
            if (found) {
                QTextStream(stdout) << lines.join(u'\n') << '\n';
                return 0;
            }
        }
        QThread::msleep(200);
    } while (!deadline.hasExpired());
    // The last tree gathered, if any, goes to standard error to show what was exposed instead of a
    // push button.
    QTextStream(stderr) << "no push button of " << application << " on the accessibility bus\n"
                        << lines.join(u'\n') << '\n';
    return 1;
}
