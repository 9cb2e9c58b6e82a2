#pragma once

#include <QWidget>

#include <functional>

class QAbstractButton;

namespace wexo {

class GrowingTextEditor;
class IconButton;
class ScreenshotStore;
class ScreenshotThumbnail;

// The input area at the bottom of the chat: the pending screenshot as a thumbnail the user can
// discard, the growing editor, and one round button that sends the question or, while a reply is
// pending, stops it.
class MessageInputWithScreenshotView : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void()>;

    static constexpr int outerPadding = 8;
    static constexpr int cornerRadius = 12;
    static constexpr qreal backgroundOpacity = 0.06;
    static constexpr int thumbnailSize = 80;
    static constexpr int thumbnailCornerRadius = 8;
    static constexpr int previewPadding = 16;
    static constexpr int removeButtonSize = 18;
    static constexpr int rowPadding = 16;
    static constexpr int rowSpacing = 12;
    static constexpr int buttonDiameter = 20;
    // The round buttons are drawn this far left of their place at the row's end.
    static constexpr int buttonShift = 10;
    static constexpr int editorHeight = 22;
    static constexpr int editorMaxHeight = 220;

    explicit MessageInputWithScreenshotView(ScreenshotStore& screenshotStore, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    bool isLoading() const { return m_isLoading; }
    void setLoading(bool loading);
    void setOnSend(Action onSend) { m_onSend = std::move(onSend); }
    void setOnStop(Action onStop) { m_onStop = std::move(onStop); }
    bool isTextFieldFocused() const;
    void setTextFieldFocused(bool focused);

    GrowingTextEditor* editor() const { return m_editor; }
    IconButton* sendButton() const { return m_sendButton; }
    IconButton* stopButton() const { return m_stopButton; }
    QWidget* screenshotPreview() const { return m_preview; }
    QAbstractButton* removeScreenshotButton() const;

signals:
    // The user edited the text.
    void textChanged(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void send();
    void showScreenshot();
    void updateSendButton();

    ScreenshotStore& m_screenshotStore;
    Action m_onSend;
    Action m_onStop;
    bool m_isLoading = false;
    QWidget* m_preview;
    ScreenshotThumbnail* m_thumbnail;
    GrowingTextEditor* m_editor;
    IconButton* m_sendButton;
    IconButton* m_stopButton;
};

} // namespace wexo
