#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace wexo {

// The identifier of one global shortcut, for example "areaShortcut".
class ShortcutName {
public:
    explicit ShortcutName(QString identifier = {})
        : m_identifier(std::move(identifier)) {}

    static ShortcutName areaShortcut() { return ShortcutName(QStringLiteral("areaShortcut")); }
    static ShortcutName screenShortcut() { return ShortcutName(QStringLiteral("screenShortcut")); }
    static ShortcutName showHideAppShortcut() { return ShortcutName(QStringLiteral("showHideAppShortcut")); }
    static ShortcutName showHideChatShortcut() {
        return ShortcutName(QStringLiteral("showHideChatShortcut"));
    }
    // The names of every ShortcutAction, in its order.
    static QList<ShortcutName> all();

    const QString& identifier() const { return m_identifier; }

    // The name of the shortcut's action on the command line (`wexo --action NAME`), which desktops
    // without global shortcuts for programs bind in their own keyboard settings.
    QString actionName() const {
        if (*this == areaShortcut())
            return QStringLiteral("area");
        if (*this == screenShortcut())
            return QStringLiteral("screen");
        if (*this == showHideAppShortcut())
            return QStringLiteral("toggle-bar");
        if (*this == showHideChatShortcut())
            return QStringLiteral("toggle-chat");
        return {};
    }
    static std::optional<ShortcutName> fromActionName(const QString& action) {
        for (const ShortcutName& name : all())
            if (name.actionName() == action)
                return name;
        return std::nullopt;
    }

    friend bool operator==(const ShortcutName& a, const ShortcutName& b) {
        return a.m_identifier == b.m_identifier;
    }
    friend bool operator<(const ShortcutName& a, const ShortcutName& b) {
        return a.m_identifier < b.m_identifier;
    }

private:
    QString m_identifier;
};

} // namespace wexo
