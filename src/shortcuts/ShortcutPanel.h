#pragma once

#include <QWidget>

class QLabel;

namespace wexo {

class ShortcutRow;

// One line naming a shortcut: its title on the left, its key caps on the right.
class ShortcutPanel : public QWidget {
    Q_OBJECT
public:
    ShortcutPanel(const QString& title, const QString& shortcutDescription, QWidget* parent = nullptr);

    QString title() const;
    QString shortcutDescription() const;
    void setShortcutDescription(const QString& shortcutDescription);

private:
    QLabel* m_title;
    ShortcutRow* m_row;
};

} // namespace wexo
