/*
 * Builds the onboarding window's content as two screens in a stacked layout: sign-in and screen
 * permission. The isLoggedIn state of AppState picks which one shows, and its three change signals
 * keep the screens in step. Whenever a screen comes into view, through a non-spontaneous show or a
 * switch while visible, screenAppeared runs. For the sign-in screen it emits onboardingStarted and
 * probes the keyring; for the permission screen it reads the permission again and emits
 * onboardingCompleted when it is granted. Sign-in goes through the keyring probe before the portal
 * is opened.
 */
#include "app/OnboardingView.h"

#include "app/AppState.h"
#include "auth/KeyringQueue.h"
#include "ui/RoundedButton.h"
#include "ui/SvgIcon.h"
#include "ui/Theme.h"

#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QStackedLayout>
#include <QUrl>
#include <QVBoxLayout>

namespace wexo {

namespace {

constexpr int kScreenSpacing = 32;
constexpr int kScreenSidePadding = 32;
// The smallest height of the expanding spacers above and below a screen's content; they shrink
// before the content does.
constexpr int kScreenEndPadding = 48;
constexpr int kTitleSize = 32;
constexpr int kBodySize = 16;
constexpr int kHeadlineSize = 13;
constexpr int kSubheadlineSize = 11;
// Opacity of the permission button's opacity effect once the permission is granted.
constexpr qreal kDisabledButtonOpacity = 0.4;

// One image of the resources at a fixed size, drawn from its vector form.
class ImageView : public QWidget {
public:
    // The size is fixed so layouts never stretch the image; name is looked up by SvgIcon::paint.
    ImageView(QString name, QSize size, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_name(std::move(name)) {
        setFixedSize(size);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        SvgIcon::paint(painter, m_name, rect());
    }

private:
    QString m_name;
};

// Works on a copy of the label's palette, so only the WindowText role, which QLabel draws its text
// with, changes.
void setTextColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    setTextColour(label, colour);
    return label;
}

// Starts from the font of a temporary default widget, the application's default font, not one from
// Theme; a QApplication must already exist.
QFont systemFont(int pixelSize, bool bold) {
    QFont font = QWidget().font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// The screen's column: texts span its width and wrap there. When a screen's content is taller than
// the fixed window (long texts, large fonts), the padding above and below gives way first instead of
// the content overlapping itself.
QVBoxLayout* screenColumn(QWidget* parent) {
    // No top or bottom margins: the vertical room comes only from the spacers that addEndPadding
    // adds.
    auto* column = new QVBoxLayout(parent);
    column->setSpacing(kScreenSpacing);
    column->setContentsMargins(kScreenSidePadding, 0, kScreenSidePadding, 0);
    return column;
}

void addEndPadding(QVBoxLayout* column) {
    // With an Expanding policy the two end spacers share any spare height equally, which centres
    // the content; when space is short they shrink below the preferred height of 48.
    column->addSpacerItem(
        new QSpacerItem(0, kScreenEndPadding, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

} // namespace

// Both screens are built before the connections are made. Setting the first screen here does not
// call screenAppeared; that waits for showEvent.
OnboardingView::OnboardingView(AppState& appState, QWidget* parent)
    : QWidget(parent)
    , m_appState(appState) {
    m_screens = new QStackedLayout(this);
    m_signInScreen = makeSignInScreen();
    m_permissionScreen = makePermissionScreen();
    m_screens->addWidget(m_signInScreen);
    m_screens->addWidget(m_permissionScreen);
    connect(&m_appState, &AppState::isLoggedInChanged, this, &OnboardingView::showScreenForState);
    connect(&m_appState, &AppState::hasScreenCapturePermissionChanged, this,
            &OnboardingView::updatePermissionScreen);
    connect(&m_appState, &AppState::relayProblemChanged, this, &OnboardingView::updateRelayNotice);
    m_screens->setCurrentWidget(m_appState.isLoggedIn() ? m_permissionScreen : m_signInScreen);
    // Brings the permission screen in line with the current permission even while signed out, so
    // it is correct when it appears; the relay notice was already set while makeSignInScreen ran.
    updatePermissionScreen();
}

QWidget* OnboardingView::makeSignInScreen() {
    auto* screen = new QWidget;
    screen->setObjectName(QStringLiteral("signInScreen"));
    QVBoxLayout* column = screenColumn(screen);
    addEndPadding(column);
    column->addWidget(new ImageView(QStringLiteral("onboarding_logo"), logoSize), 0, Qt::AlignHCenter);
    column->addWidget(
        makeLabel(tr("Give your screen AI superpowers."), Theme::font(kTitleSize), Theme::white(), screen));
    // A click goes through signIn, which opens the portal only after the keyring probe finds a
    // keyring.
    auto* button = new RoundedButton(tr("Sign in"), std::nullopt, false, [this] { signIn(); });
    button->setObjectName(QStringLiteral("signInButton"));
    button->setFixedHeight(buttonHeight);
    column->addWidget(button, 0, Qt::AlignHCenter);
    // Hidden until a probe reports no keyring. It is selectable so the install command can be
    // copied.
    m_keyringNotice =
        makeLabel(tr("Wexo keeps your sign-in in the desktop keyring, but no Secret Service keyring is "
                     "running. Install and start one (for example gnome-keyring: sudo apt install "
                     "gnome-keyring, then log out and in again), and press Sign in again."),
                  Theme::font(kBodySize - 2), Theme::white(0.7), screen);
    m_keyringNotice->setObjectName(QStringLiteral("keyringNotice"));
    m_keyringNotice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_keyringNotice->hide();
    column->addWidget(m_keyringNotice);
    // Starts empty; updateRelayNotice fills it and hides it while there is no problem.
    m_relayNotice = makeLabel(QString(), Theme::font(kBodySize - 2), Theme::white(0.7), screen);
    m_relayNotice->setObjectName(QStringLiteral("relayNotice"));
    m_relayNotice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_relayNotice);
    updateRelayNotice();
    addEndPadding(column);
    return screen;
}

QWidget* OnboardingView::makePermissionScreen() {
    auto* screen = new QWidget;
    screen->setObjectName(QStringLiteral("permissionScreen"));
    QVBoxLayout* column = screenColumn(screen);
    addEndPadding(column);
    column->addWidget(new ImageView(QStringLiteral("onboarding_logo"), logoSize), 0, Qt::AlignHCenter);

    // A nested layout keeps title and body 8 px apart instead of the column's 32.
    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    texts->addWidget(
        makeLabel(tr("Let's make magic happen!"), Theme::font(kTitleSize), Theme::white(), screen));
    texts->addWidget(makeLabel(tr("We just need your permission to use your screen to get started."),
                               Theme::font(kBodySize), Theme::white(), screen));
    column->addLayout(texts);

    auto* permission = new QVBoxLayout;
    permission->setSpacing(20);
    permission->addWidget(new ImageView(QStringLiteral("onboarding_record_permission"), illustrationSize), 0,
                          Qt::AlignHCenter);
    auto* captions = new QVBoxLayout;
    captions->setSpacing(4);
    m_caption = makeLabel(tr("Screen"), systemFont(kHeadlineSize, true), Theme::white(), screen);
    m_captionDetail = makeLabel(tr("Allow Wexo to view your screen"), systemFont(kSubheadlineSize, false),
                                Theme::white(), screen);
    captions->addWidget(m_caption);
    captions->addWidget(m_captionDetail);
    permission->addLayout(captions);
    m_permissionButton =
        new RoundedButton(tr("Grant access"), std::nullopt, false, [this] { requestScreenPermission(); });
    m_permissionButton->setObjectName(QStringLiteral("permissionButton"));
    m_permissionButton->setFixedHeight(buttonHeight);
    // The only graphics effect on the button: updatePermissionScreen casts it back to
    // QGraphicsOpacityEffect to set its opacity.
    m_permissionButton->setGraphicsEffect(new QGraphicsOpacityEffect(m_permissionButton));
    permission->addWidget(m_permissionButton, 0, Qt::AlignHCenter);
    column->addLayout(permission);
    addEndPadding(column);
    return screen;
}

// Only the rounded shape is filled, so the corners are left unpainted.
void OnboardingView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, Theme::panelColor());
}

void OnboardingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window system's own show events (e.g. after un-minimising) are not a new appearance.
    if (!event->spontaneous())
        screenAppeared();
}

// Does nothing when the screen already shows, so repeated signals do not emit onboardingStarted
// again. While hidden, the switch waits for the next showEvent to count as an appearance.
void OnboardingView::showScreenForState() {
    QWidget* screen = m_appState.isLoggedIn() ? m_permissionScreen : m_signInScreen;
    if (m_screens->currentWidget() == screen)
        return;
    m_screens->setCurrentWidget(screen);
    if (isVisible())
        screenAppeared();
}

void OnboardingView::screenAppeared() {
    // The sign-in screen starts onboarding and probes the keyring at once, so the notice shows
    // before the user presses Sign in.
    if (m_screens->currentWidget() == m_signInScreen) {
        emit onboardingStarted();
        checkKeyring();
    } else {
        refreshScreenPermission();
    }
}

// The callback has this as its context, so it never runs after the view is gone. Each answer sets
// the notice's visibility, so the latest probe wins.
void OnboardingView::checkKeyring(std::function<void(bool available)> then) {
    KeyringQueue::probe(this, [this, then = std::move(then)](bool available) {
        m_keyringNotice->setVisible(!available);
        if (then)
            then(available);
    });
}

void OnboardingView::signIn() {
    // Without a keyring the returning tokens could not be kept: say so instead of failing quietly.
    checkKeyring([this](bool available) {
        if (available)
            m_appState.openSignInPage();
    });
}

// Granted: caption at 0.5 and detail at 0.4 opacity, the default detail text, and a disabled
// "Already granted" button at opacity 0.4. Not granted with desktop wording: the detail shows that
// wording at 0.7 and the button reads "Grant access" at full opacity.
void OnboardingView::updatePermissionScreen() {
    const bool granted = m_appState.hasScreenCapturePermission();
    setTextColour(m_caption, Theme::white(granted ? 0.5 : 1.0));
    setTextColour(m_captionDetail, Theme::white(granted ? 0.4 : 0.7));
    const QString howToAllow = m_appState.screenCapturePermissionHowToAllow();
    m_captionDetail->setText(granted || howToAllow.isEmpty() ? tr("Allow Wexo to view your screen")
                                                             : howToAllow);
    m_permissionButton->setText(granted ? tr("Already granted") : tr("Grant access"));
    m_permissionButton->setEnabled(!granted);
    static_cast<QGraphicsOpacityEffect*>(m_permissionButton->graphicsEffect())
        ->setOpacity(granted ? kDisabledButtonOpacity : 1.0);
    // The button's text changes its size hint, so the layout is told to measure it again.
    m_permissionButton->updateGeometry();
}

void OnboardingView::updateRelayNotice() {
    const QString problem = m_appState.relayProblem();
    m_relayNotice->setText(problem);
    m_relayNotice->setVisible(!problem.isEmpty());
}

// Does nothing once the permission is granted, matching the disabled button.
void OnboardingView::requestScreenPermission() {
    if (m_appState.hasScreenCapturePermission())
        return;
    emit permissionRequested();
    // Where the desktop asks itself, its answer stands and the screen's words say how to change it.
    const bool desktopAsks = !m_appState.screenCapturePermissionHowToAllow().isEmpty();
    m_appState.requestScreenCapturePermission(this, [desktopAsks](bool granted) {
        // The settings link opens only after a refusal where the desktop gives no wording of its
        // own.
        if (!granted && !desktopAsks)
            QDesktopServices::openUrl(QUrl(settingsLink));
    });
}

// Emits onboardingCompleted each time this finds the permission granted, not only the first time.
void OnboardingView::refreshScreenPermission() {
    m_appState.refreshScreenCapturePermission();
    if (m_appState.hasScreenCapturePermission())
        emit onboardingCompleted();
}

} // namespace wexo
