#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QStackedLayout;

namespace wexo {

class AppState;
class RoundedButton;

// The onboarding window's content: the sign-in screen while signed out (with what keeps the relay
// from answering, when something does), the screen-recording permission screen once signed in.
// Follows the state object's changes at once.
class OnboardingView : public QWidget {
    Q_OBJECT
public:
    static constexpr int cornerRadius = 12;
    static constexpr int buttonHeight = 48;
    static constexpr QSize logoSize{64, 64};
    static constexpr QSize illustrationSize{342, 154};

    static inline const QString settingsLink =
        QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");

    explicit OnboardingView(AppState& appState, QWidget* parent = nullptr);

    // Asks for screen recording when it is missing; sends the user to the settings when the answer
    // is a refusal.
    void requestScreenPermission();
    // Reads the permission again into the state object.
    void refreshScreenPermission();

signals:
    // The sign-in screen has appeared.
    void onboardingStarted();
    // The user asked for screen capture from the permission screen.
    void permissionRequested();
    // The permission screen found the permission granted.
    void onboardingCompleted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeSignInScreen();
    QWidget* makePermissionScreen();
    void signIn();
    void showScreenForState();
    void screenAppeared();
    void updatePermissionScreen();
    void updateRelayNotice();
    // Probes the keyring without waiting for it, shows the notice when no Secret Service can keep
    // the tokens, then tells then whether one can.
    void checkKeyring(std::function<void(bool available)> then = {});

    AppState& m_appState;
    QStackedLayout* m_screens = nullptr;
    QWidget* m_signInScreen = nullptr;
    QWidget* m_permissionScreen = nullptr;
    QLabel* m_keyringNotice = nullptr;
    QLabel* m_relayNotice = nullptr;
    QLabel* m_caption = nullptr;
    QLabel* m_captionDetail = nullptr;
    RoundedButton* m_permissionButton = nullptr;
};

} // namespace wexo
