/*
 * A value type wrapping a shortcut's identifier string, compared and ordered by that string.
 * Ordering lets it key the QMap in ShortcutMap. The named constructors give the four identifiers
 * used in the action table.
 */
#pragma once

#include <QList>
#include <QString>

#include <utility>

namespace wexo {

// The identifier of one global shortcut, for example "areaShortcut".
class ShortcutName {
public:
    // Defaults to an empty identifier, which matches no action.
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

    friend bool operator==(const ShortcutName& a, const ShortcutName& b) {
        return a.m_identifier == b.m_identifier;
    }
    // Ordering by the identifier string, as QMap keys need.
    friend bool operator<(const ShortcutName& a, const ShortcutName& b) {
        return a.m_identifier < b.m_identifier;
    }

private:
    QString m_identifier;
};

} // namespace wexo
