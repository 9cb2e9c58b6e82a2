#pragma once

#include "preferences/PreferencesScreen.h"

#include <QPoint>
#include <QWidget>

class QParallelAnimationGroup;

namespace wexo {

class IconButton;
class PreferencesHomeView;
class PreferencesShortcutsView;
class ShortcutManager;
class WindowHints;

// The root view of the preferences window: a rounded translucent panel showing the main screen
// or the shortcuts screen, which slide past each other on a switch, and a close button in the
// top-trailing corner. As a window it is shown on every desktop and moves with its background.
class PreferencesView : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 280;
    // 400, and 46 for the start-at-login row under the shortcut panels (34 high, 12 apart).
    static constexpr int panelHeight = 446;
    static constexpr int cornerRadius = 12;
    static constexpr int slideDurationMs = 350;

    PreferencesView(ShortcutManager& manager, WindowHints& windowHints, QWidget* parent = nullptr);

    PreferencesScreen screen() const { return m_screen; }
    // Switches with the slide; the main screen goes out to and comes in from the trailing edge,
    // the shortcuts screen the leading edge.
    void setScreen(PreferencesScreen screen);
    bool isSliding() const;

    PreferencesHomeView* homeView() const { return m_home; }
    PreferencesShortcutsView* shortcutsView() const { return m_shortcuts; }
    IconButton* closeButton() const { return m_closeButton; }

signals:
    void screenChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Where a screen rests: in view, or off to its side.
    QPoint restingPlace(PreferencesScreen screen, bool shown) const;
    void placeScreens();

    WindowHints& m_windowHints;
    PreferencesScreen m_screen = PreferencesScreen::Main;
    PreferencesHomeView* m_home;
    PreferencesShortcutsView* m_shortcuts;
    IconButton* m_closeButton;
    QParallelAnimationGroup* m_slide;
};

} // namespace wexo
