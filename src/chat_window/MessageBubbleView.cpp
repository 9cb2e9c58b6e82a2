/*
 * Draws one message row whose content depends on the message kind. Text goes into a
 * MessageTextDocument shown by a read-only QTextEdit, an error into a word-wrapped QLabel, and an
 * image into a scaled pixmap. geometryFor turns a width into the bubble and content rectangles.
 * heightForWidth, placeContent and paintEvent all use it, so size, placement and painting agree.
 * setMessage either updates text in place or rebuilds the children, then placeContent tells the
 * layout about height changes and repaints only when the user's bubble moved.
 */
#include "MessageBubbleView.h"

#include "MessageTextDocument.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextEdit>

#include <cmath>

namespace wexo {

MessageBubbleView::MessageBubbleView(const ChatMessage& message, QWidget* parent)
    : QWidget(parent)
    , m_message(message) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // A growing text repaints its new lines, not the whole bubble: the bubble's own shape is
    // repainted when it changes (placeContent).
    setAttribute(Qt::WA_StaticContents);
    showContent();
}

void MessageBubbleView::setMessage(const ChatMessage& message) {
    // Equal messages change nothing, not even the layout.
    if (message == m_message)
        return;
    // Text is updated in place only when kind and side both match; m_document exists only for
    // text, so errors and images are always rebuilt.
    const bool sameKind =
        message.content.kind() == m_message.content.kind() && message.isUser == m_message.isUser;
    m_message = message;
    if (sameKind && m_document) {
        m_document->setMessageText(message.content.textValue());
    } else {
        delete m_textView;
        delete m_document;
        delete m_errorLabel;
        m_textView = nullptr;
        m_document = nullptr;
        m_errorLabel = nullptr;
        m_thumbnail = QPixmap();
        showContent();
        // A full repaint, since static contents would otherwise keep the old content's painting.
        update();
    }
    // Runs after either path, so a changed height reaches the layout.
    placeContent();
}

void MessageBubbleView::showContent() {
    switch (m_message.content.kind()) {
    case Content::Kind::Text: {
        // Screen readers read the text from the text view.
        setAccessibleName(m_message.isUser ? tr("Your question") : tr("Answer"));
        m_document = new MessageTextDocument(this);
        m_document->setMessageText(m_message.content.textValue());
        m_textView = new QTextEdit(this);
        m_textView->setDocument(m_document);
        m_textView->setReadOnly(true);
        m_textView->setAccessibleName(accessibleName());
        m_textView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_textView->setFocusPolicy(Qt::ClickFocus);
        m_textView->setFrameShape(QFrame::NoFrame);
        m_textView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The wrap width is set from the row's width, never from the view's own resizes.
        m_textView->setLineWrapMode(QTextEdit::FixedPixelWidth);
        // No wrap width until geometryFor sets it from the row's width.
        m_textView->setLineWrapColumnOrWidth(0);
        m_textView->viewport()->setAutoFillBackground(false);
        // The document reports the lines it changed; growing the view adds only the new strip.
        m_textView->setAttribute(Qt::WA_StaticContents);
        m_textView->viewport()->setAttribute(Qt::WA_StaticContents);
        QPalette palette = m_textView->palette();
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Text, Theme::white());
        m_textView->setPalette(palette);
        m_textView->show();
        break;
    }
    case Content::Kind::Error: {
        setAccessibleName(tr("Error"));
        m_errorLabel = new QLabel(m_message.content.textValue(), this);
        m_errorLabel->setTextFormat(Qt::PlainText);
        m_errorLabel->setTextInteractionFlags(Qt::NoTextInteraction);
        m_errorLabel->setWordWrap(true);
        m_errorLabel->setFont(Theme::font(Theme::textSize));
        QPalette palette = m_errorLabel->palette();
        palette.setColor(QPalette::WindowText, Theme::red());
        m_errorLabel->setPalette(palette);
        m_errorLabel->show();
        break;
    }
    case Content::Kind::Image: {
        setAccessibleName(tr("Screenshot"));
        const std::shared_ptr<const QImage>& image = m_message.content.imageValue();
        // A missing or null image leaves the thumbnail empty: its content size is zero and nothing
        // is drawn.
        if (image && !image->isNull()) {
            const qreal ratio = devicePixelRatioF();
            // Scaled in device pixels and tagged with the ratio: at ratio 2 the 56 box holds 112
            // pixels yet measures 56 in geometryFor.
            QImage scaled = image->scaled(QSize(thumbnailSize, thumbnailSize) * ratio, Qt::KeepAspectRatio,
                                          Qt::SmoothTransformation);
            scaled.setDevicePixelRatio(ratio);
            m_thumbnail = QPixmap::fromImage(scaled);
        }
        break;
    }
    }
}

MessageBubbleView::Geometry MessageBubbleView::geometryFor(int width) const {
    const bool isImage = m_message.content.kind() == Content::Kind::Image;
    // Images get no padding, so the thumbnail fills its bubble.
    const int pad = isImage ? 0 : padding;
    // Clamped for narrow rows, e.g. width 10 gives 10 - 24 = -14, so 0.
    const int available = qMax(0, width - 2 * pad);
    QSize content;
    if (m_textView) {
        // A const method that still sets the wrap width, and only when it differs, so repeated
        // calls do not lay the document out again.
        if (m_textView->lineWrapColumnOrWidth() != available)
            m_textView->setLineWrapColumnOrWidth(available);
        const int textWidth =
            m_message.isUser ? qMin(available, int(std::ceil(m_document->idealWidth()))) : available;
        content = QSize(textWidth, int(std::ceil(m_document->size().height())));
    } else if (m_errorLabel) {
        // Wrapped text takes the whole width its height is measured for.
        content = QSize(available, m_errorLabel->heightForWidth(available));
    } else {
        content = m_thumbnail.deviceIndependentSize().toSize();
    }
    const QSize bubbleSize = content + QSize(2 * pad, 2 * pad);
    const int x = m_message.isUser ? width - bubbleSize.width() : 0;
    const QRect bubble(QPoint(x, 0), bubbleSize);
    return {bubble, bubble.adjusted(pad, pad, -pad, -pad)};
}

QRect MessageBubbleView::bubbleRect() const {
    return geometryFor(width()).bubble;
}

int MessageBubbleView::heightForWidth(int width) const {
    return geometryFor(width).bubble.height();
}

QSize MessageBubbleView::sizeHint() const {
    // Before the first layout the width is 0, so 400 stands in for the hint.
    const int w = width() > 0 ? width() : 400;
    return {w, heightForWidth(w)};
}

void MessageBubbleView::placeContent() {
    const Geometry geometry = geometryFor(width());
    if (m_textView)
        m_textView->setGeometry(geometry.content);
    if (m_errorLabel)
        m_errorLabel->setGeometry(geometry.content);
    // updateGeometry only when the height changed, so the layout asks heightForWidth again only
    // then.
    if (geometry.bubble.height() != m_lastHeight) {
        m_lastHeight = geometry.bubble.height();
        updateGeometry();
    }
    // The text view repaints the lines that changed; the bubble itself only when the shape it
    // paints moved. A reply paints no background, so its growth alone paints nothing here.
    if (m_message.isUser && geometry.bubble != m_paintedBubble) {
        m_paintedBubble = geometry.bubble;
        update();
    }
}

void MessageBubbleView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeContent();
}

void MessageBubbleView::paintEvent(QPaintEvent*) {
    const Geometry geometry = geometryFor(width());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath bubble;
    if (m_message.isUser) {
        bubble.addRoundedRect(geometry.bubble, userCornerRadius, userCornerRadius);
        painter.fillPath(bubble, Theme::white(userBackgroundOpacity));
    } else {
        // A reply paints nothing; its rectangle only bounds the thumbnail clip below.
        bubble.addRect(geometry.bubble);
    }
    if (!m_thumbnail.isNull()) {
        QPainterPath thumbnail;
        thumbnail.addRoundedRect(geometry.content, thumbnailCornerRadius, thumbnailCornerRadius);
        // The intersection keeps the thumbnail's corners inside the user bubble's rounded corners
        // too.
        painter.setClipPath(thumbnail.intersected(bubble));
        painter.drawPixmap(geometry.content.topLeft(), m_thumbnail);
    }
}

} // namespace wexo
