#pragma once

#include <QWidget>

class QHBoxLayout;

namespace wexo {

// A combination's text as key caps: one ShortcutPillView per user-perceived character, so a
// key name of several characters shows as several caps. Screen readers get the keys' names.
class ShortcutRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int spacing = 4;

    explicit ShortcutRow(const QString& shortcuts = {}, QWidget* parent = nullptr);

    QString shortcuts() const { return m_shortcuts; }
    void setShortcuts(const QString& shortcuts);

    // The text split into user-perceived characters.
    static QStringList characters(const QString& text);
    // The combination as a screen reader says it: "⇧⌘A" is "Super Shift A", modifiers first in
    // the order Super, Ctrl, Alt, Shift, Fn; a text without a combination ("—", "??") is "not set".
    static QString spokenText(const QString& shortcuts);

private:
    QString m_shortcuts;
    QHBoxLayout* m_layout;
};

} // namespace wexo
