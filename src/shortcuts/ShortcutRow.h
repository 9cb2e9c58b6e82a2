#pragma once

#include <QWidget>

class QHBoxLayout;

namespace wexo {

// A combination's text as key caps: one ShortcutPillView per user-perceived character, so a
// key name of several characters shows as several caps.
class ShortcutRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int spacing = 4;

    explicit ShortcutRow(const QString& shortcuts = {}, QWidget* parent = nullptr);

    QString shortcuts() const { return m_shortcuts; }
    void setShortcuts(const QString& shortcuts);

    // The text split into user-perceived characters.
    static QStringList characters(const QString& text);

private:
    QString m_shortcuts;
    QHBoxLayout* m_layout;
};

} // namespace wexo
