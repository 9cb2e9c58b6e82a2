/*
 * Builds the chat window's content from a view model it owns. A blur fills the view and the
 * content column paints the panel colour over it. The header row floats above the column, which is
 * padded at the top to leave it room. Model signals push the transcript, the input text and the
 * loading state into the widgets, and the input and header buttons call back into the model. The
 * constructor copies the model's current state into the widgets once, since the signals only
 * report later changes.
 */
#include "ScreenshotChatView.h"

#include "AiResponseLoader.h"
#include "FrameThrottle.h"
#include "MessageInputWithScreenshotView.h"
#include "MessagesScrollView.h"
#include "conversation/ScreenshotChatViewModel.h"
#include "ui/IconButton.h"
#include "ui/RoundedPanel.h"
#include "ui/Theme.h"
#include "ui/VisualEffectBlur.h"

#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace wexo {

namespace {

// The content column: the panel colour over the blur, in the view's rounded shape.
class ContentColumn : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Painting is limited to the region the event asks for, so a small update does not refill the
    // whole rounded panel.
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        fillRoundedPanel(painter, rect(), ScreenshotChatView::cornerRadius, Theme::panelColor(),
                         event->region());
    }
};

} // namespace

// m_viewModel must be declared before m_input, because members are set up in declaration order and
// m_input's initialiser reads the model's screenshot store.
ScreenshotChatView::ScreenshotChatView(std::unique_ptr<ScreenshotChatViewModel> viewModel, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(std::move(viewModel))
    , m_background(new VisualEffectBlur(VisualEffectBlur::Material::HudWindow,
                                        VisualEffectBlur::BlendingMode::BehindWindow,
                                        VisualEffectBlur::State::Active, this))
    , m_column(new ContentColumn(this))
    , m_messages(new MessagesScrollView(m_column))
    , m_loaderRow(new QWidget(m_column))
    , m_loader(new AiResponseLoader(m_loaderRow))
    , m_input(new MessageInputWithScreenshotView(m_viewModel->screenshotStore(), m_column))
    , m_header(new QWidget(this))
    , m_newChatButton(
          new IconButton(QStringLiteral("new_chat"), QSize(headerIconSize, headerIconSize), m_header))
    , m_minimizeButton(
          new IconButton(QStringLiteral("minimize_chat"), QSize(headerIconSize, headerIconSize), m_header)) {
    setMinimumSize(minimumWidth, minimumHeight);
    m_background->setCornerRadius(cornerRadius);

    // The leading margin indents the loader, and the trailing stretch keeps it at the left edge
    // instead of centring it.
    auto* loaderLayout = new QHBoxLayout(m_loaderRow);
    loaderLayout->setContentsMargins(loaderLeadingPadding, 0, 0, 0);
    loaderLayout->addWidget(m_loader);
    loaderLayout->addStretch();

    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, columnTopPadding, 0, 0);
    column->setSpacing(columnSpacing);
    // Stretch factor 1 gives the transcript all spare height; the loader row and the input keep
    // their preferred heights.
    column->addWidget(m_messages, 1);
    column->addWidget(m_loaderRow);
    column->addWidget(m_input);

    m_newChatButton->setClipToCircle(true);
    m_messages->setAccessibleName(tr("Conversation"));
    m_newChatButton->setAccessibleName(tr("New chat"));
    m_newChatButton->setToolTip(m_newChatButton->accessibleName());
    m_minimizeButton->setAccessibleName(tr("Hide chat"));
    m_minimizeButton->setToolTip(m_minimizeButton->accessibleName());
    auto* header = new QHBoxLayout(m_header);
    header->setContentsMargins(headerSidePadding, headerTopPadding, headerSidePadding, 0);
    header->addWidget(m_newChatButton, 0, Qt::AlignVCenter);
    header->addStretch();
    header->addWidget(m_minimizeButton, 0, Qt::AlignVCenter);

    ScreenshotChatViewModel& model = *m_viewModel;
    // A streamed reply changes many times a frame: the transcript follows at most once a frame.
    // Every other change shows at once, and a reply that ends shows whole before anything else.
    auto* transcript = new FrameThrottle([this] { m_messages->setMessages(m_viewModel->messages()); }, this);
    connect(&model, &ScreenshotChatViewModel::messagesChanged, transcript, [this, transcript] {
        // While loading, an unchanged message count means only existing text grew (a streamed
        // chunk), so the update is throttled. A new or removed message makes the counts differ and
        // is shown at once.
        if (m_viewModel->isLoading() && m_viewModel->messages().size() == m_messages->messages().size())
            transcript->request();
        else
            transcript->updateNow();
    });
    // This is connected before the handler that hides the loader row, so the pending transcript is
    // flushed first when loading changes.
    connect(&model, &ScreenshotChatViewModel::isLoadingChanged, transcript, &FrameThrottle::flush);
    connect(&model, &ScreenshotChatViewModel::messageTextChanged, this,
            [this] { m_input->setText(m_viewModel->messageText()); });
    connect(&model, &ScreenshotChatViewModel::isLoadingChanged, this, [this] {
        m_input->setLoading(m_viewModel->isLoading());
        m_loaderRow->setVisible(m_viewModel->isLoading());
    });
    connect(m_input, &MessageInputWithScreenshotView::textChanged, &model,
            &ScreenshotChatViewModel::setMessageText);
    // The send runs as its own job on the main thread, after the key press that asked for it.
    m_input->setOnSend([this] {
        QMetaObject::invokeMethod(m_viewModel.get(), &ScreenshotChatViewModel::sendMessage,
                                  Qt::QueuedConnection);
    });
    m_input->setOnStop([this] { m_viewModel->stopStreaming(); });
    connect(m_newChatButton, &QAbstractButton::clicked, &model, &ScreenshotChatViewModel::startNewChat);
    connect(m_minimizeButton, &QAbstractButton::clicked, this, &ScreenshotChatView::minimizeRequested);
    // Escape hides the window as the minimise button does.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Clicking the button rather than emitting the signal directly sends Escape down the same path
    // as the button's own clicked connection.
    connect(escape, &QShortcut::activated, m_minimizeButton, &QAbstractButton::click);
    // Tab goes from the question to its buttons, then to the header's.
    setTabOrder(m_input, m_newChatButton);
    setTabOrder(m_newChatButton, m_minimizeButton);

    // The model's state at construction is shown here because the connections above only fire on
    // later changes.
    m_messages->setMessages(model.messages());
    m_input->setText(model.messageText());
    m_input->setLoading(model.isLoading());
    m_loaderRow->setVisible(model.isLoading());
}

ScreenshotChatView::~ScreenshotChatView() = default;

void ScreenshotChatView::setWindowHints(WindowHints* windowHints) {
    m_background->setWindowHints(windowHints);
}

bool ScreenshotChatView::isInputFocused() const {
    return m_input->isTextFieldFocused();
}

void ScreenshotChatView::setInputFocused(bool focused) {
    m_input->setTextFieldFocused(focused);
}

void ScreenshotChatView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The timer uses this view as its context, so it is dropped if the view is destroyed before it
    // fires.
    QTimer::singleShot(focusDelayMs, this, [this] { setInputFocused(true); });
}

void ScreenshotChatView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The blur and the column both cover the whole view, and the column paints over the blur.
    m_background->setGeometry(rect());
    m_column->setGeometry(rect());
    m_header->setGeometry(0, 0, width(), m_header->sizeHint().height());
    // The header overlaps the column's top padding and is raised so it stays above the column and
    // receives its clicks.
    m_header->raise();
}

} // namespace wexo
