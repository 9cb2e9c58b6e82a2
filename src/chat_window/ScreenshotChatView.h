#pragma once

#include <QWidget>

#include <memory>

namespace wexo {

class AiResponseLoader;
class IconButton;
class MessageInputWithScreenshotView;
class MessagesScrollView;
class ScreenshotChatViewModel;
class VisualEffectBlur;
class WindowHints;

// The chat window's content: the translucent rounded panel with the transcript, the pending-reply
// dot, the input, and the header's new-chat and minimise buttons, all bound to the view model it
// is given, which lives as long as the view.
class ScreenshotChatView : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 300;
    static constexpr int minimumHeight = 400;
    static constexpr int idealWidth = 500;
    static constexpr int idealHeight = 900;
    static constexpr int cornerRadius = 12;
    static constexpr int columnSpacing = 12;
    // Room for the header row above the transcript.
    static constexpr int columnTopPadding = 32;
    static constexpr int loaderLeadingPadding = 16;
    static constexpr int headerTopPadding = 10;
    static constexpr int headerSidePadding = 12;
    static constexpr int headerIconSize = 16;
    // The input takes the keyboard focus this long after the view appears.
    static constexpr int focusDelayMs = 200;

    explicit ScreenshotChatView(std::unique_ptr<ScreenshotChatViewModel> viewModel,
                                QWidget* parent = nullptr);
    ~ScreenshotChatView() override;

    ScreenshotChatViewModel& viewModel() const { return *m_viewModel; }
    MessagesScrollView* messagesView() const { return m_messages; }
    QWidget* loaderRow() const { return m_loaderRow; }
    MessageInputWithScreenshotView* input() const { return m_input; }
    IconButton* newChatButton() const { return m_newChatButton; }
    IconButton* minimizeButton() const { return m_minimizeButton; }

    // Where the window manager is asked to blur behind the window.
    void setWindowHints(WindowHints* windowHints);

    bool isInputFocused() const;
    void setInputFocused(bool focused);

    QSize sizeHint() const override { return {idealWidth, idealHeight}; }

signals:
    // The minimise button or Escape: whoever shows the window hides it.
    void minimizeRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::unique_ptr<ScreenshotChatViewModel> m_viewModel;
    VisualEffectBlur* m_background;
    QWidget* m_column;
    MessagesScrollView* m_messages;
    QWidget* m_loaderRow;
    AiResponseLoader* m_loader;
    MessageInputWithScreenshotView* m_input;
    QWidget* m_header;
    IconButton* m_newChatButton;
    IconButton* m_minimizeButton;
};

} // namespace wexo
