#pragma once

#include "conversation/ChatMessage.h"

#include <QPixmap>
#include <QWidget>

class QLabel;
class QTextEdit;

namespace wexo {

class MessageTextDocument;

// One message as a row: the user's side on the right on a faint rounded bubble, replies on the
// left without background. Text is formatted and selectable; an error shows as plain red text;
// a screenshot as a thumbnail.
class MessageBubbleView : public QWidget {
    Q_OBJECT
public:
    static constexpr int padding = 12;
    static constexpr int userCornerRadius = 16;
    static constexpr qreal userBackgroundOpacity = 0.06;
    static constexpr int thumbnailSize = 56;
    static constexpr int thumbnailCornerRadius = 8;

    explicit MessageBubbleView(const ChatMessage& message, QWidget* parent = nullptr);

    const ChatMessage& message() const { return m_message; }
    // Shows another message. A text that only grew is formatted again from its last changed line.
    void setMessage(const ChatMessage& message);

    // Where the bubble sits in the row, for the current width.
    QRect bubbleRect() const;
    // The selectable text view of a text message, else null.
    QTextEdit* textView() const { return m_textView; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Geometry {
        QRect bubble;
        QRect content;
    };
    Geometry geometryFor(int width) const;
    void showContent();
    void placeContent();

    ChatMessage m_message;
    MessageTextDocument* m_document = nullptr;
    QTextEdit* m_textView = nullptr;
    QLabel* m_errorLabel = nullptr;
    QPixmap m_thumbnail;
    int m_lastHeight = -1;
    QRect m_paintedBubble;
};

} // namespace wexo
