#pragma once

#include <QWidget>

class QAbstractButton;

namespace wexo {

class BarShortcutButton;
class IconButton;
class ShortcutManager;

// The bar's row of buttons: "Area" and "Screen" with their shortcuts as key caps, the chat
// button and the more button. Each button's press is a signal for the bar's owner.
class BarButtonsView : public QWidget {
    Q_OBJECT
public:
    // Shown for a capture shortcut without a binding.
    static inline const QString noShortcutText = QStringLiteral("??");
    static constexpr int spacing = 8;

    BarButtonsView(ShortcutManager& manager, int windowWidth, QWidget* parent = nullptr);

    BarShortcutButton* areaButton() const { return m_area; }
    BarShortcutButton* screenButton() const { return m_screen; }
    IconButton* chatButton() const { return m_chat; }
    QAbstractButton* moreButton() const { return m_more; }

signals:
    void areaCaptureRequested();
    void screenCaptureRequested();
    void chatToggleRequested();
    void preferencesToggleRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    ShortcutManager& m_manager;
    BarShortcutButton* m_area;
    BarShortcutButton* m_screen;
    IconButton* m_chat;
    QAbstractButton* m_more;
};

} // namespace wexo
