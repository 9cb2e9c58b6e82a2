#pragma once

#include <QAbstractButton>

#include <functional>
#include <optional>

class QLabel;

namespace wexo {

class ShortcutRow;

// A capture button of the bar: its title and, when given, its shortcut as key caps, on a grey
// capsule while the pointer is over it.
class BarShortcutButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(bool isHovered READ isHovered NOTIFY isHoveredChanged)
public:
    static constexpr int titleHeight = 20;
    static constexpr int horizontalPadding = 12;
    static constexpr int verticalPadding = 5;
    static constexpr int labelSpacing = 8;

    BarShortcutButton(const QString& title, std::optional<QString> shortcutDescription,
                      std::function<void()> action, QWidget* parent = nullptr);

    QString title() const;
    std::optional<QString> shortcutDescription() const;
    void setShortcutDescription(const std::optional<QString>& shortcutDescription);
    bool isHovered() const { return m_isHovered; }

signals:
    void isHoveredChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovered(bool hovered);

    QLabel* m_title;
    ShortcutRow* m_row;
    std::function<void()> m_action;
    bool m_isHovered = false;
};

} // namespace wexo
