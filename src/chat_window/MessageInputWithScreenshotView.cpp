/*
 * Builds the chat input panel: a preview row holding the pending screenshot's thumbnail, above an
 * editing row with the growing editor and the send and stop buttons, all drawn on a translucent
 * rounded panel. The screenshot store drives the preview. Each newScreenshotChanged signal runs
 * showScreenshot, and the remove button clears the store's screenshot rather than the view itself.
 * The editor's submit action and the send button both go through send, which calls the caller's
 * onSend action. setLoading swaps the send button for the stop button. The thumbnail scales its
 * image on a worker thread and drops any result made for an image it no longer shows.
 */
#include "MessageInputWithScreenshotView.h"

#include "GrowingTextEditor.h"
#include "capture/ScreenshotStore.h"
#include "ui/IconButton.h"
#include "ui/Theme.h"

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace wexo {

namespace {

// The dark-appearance label colour and text background colour of the round buttons, and the
// light grey outline of the thumbnail.
const QColor labelColour(255, 255, 255, 217);
const QColor textBackgroundColour(30, 30, 30);
const QColor lightGrey(170, 170, 170);

} // namespace

// The pending screenshot filling an 80 x 80 rounded frame, with the remove button at its top right.
class ScreenshotThumbnail : public QWidget {
public:
    explicit ScreenshotThumbnail(QWidget* parent)
        : QWidget(parent)
        , m_remove(new IconButton(QStringLiteral("xmark.circle.fill"),
                                  QSize(MessageInputWithScreenshotView::removeButtonSize,
                                        MessageInputWithScreenshotView::removeButtonSize),
                                  this)) {
        // Fixed at 80 x 80 logical pixels, so the preview row's height never depends on the
        // screenshot's shape.
        constexpr int size = MessageInputWithScreenshotView::thumbnailSize;
        setFixedSize(size, size);
        m_remove->setTint(Qt::white);
        m_remove->setDisc(Qt::black, MessageInputWithScreenshotView::removeButtonSize);
        // At the top right corner, moved 8 to the left and 6 down.
        m_remove->move(size - m_remove->width() - 8, 6);
        setAccessibleName(MessageInputWithScreenshotView::tr("Screenshot"));
        m_remove->setAccessibleName(MessageInputWithScreenshotView::tr("Remove screenshot"));
        m_remove->setToolTip(m_remove->accessibleName());
    }

    QAbstractButton* removeButton() const { return m_remove; }

    void setImage(const QImage& image) {
        m_image = image;
        // Clearing m_scalingTo as well lets the next paint start a scaling even when the target
        // size has not changed.
        m_scaled = {};
        m_scalingTo = {};
        // A scaling still running is for the previous image: its result is dropped.
        ++m_generation;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF frame(rect());
        constexpr qreal radius = MessageInputWithScreenshotView::thumbnailCornerRadius;
        QPainterPath shape;
        shape.addRoundedRect(frame, radius, radius);
        // The target is in device pixels so the pixmap maps one to one. For example, 80 x 80 at a
        // pixel ratio of 2 gives 160 x 160.
        const QSize target = size() * devicePixelRatioF();
        // Until the worker finishes, m_scaled is null after setImage, so only the outline is
        // drawn; after a ratio change the old pixmap is stretched into the frame.
        if (m_scaled.size() != target)
            scaleTo(target);
        if (!m_scaled.isNull()) {
            painter.save();
            painter.setClipPath(shape);
            painter.drawPixmap(rect(), m_scaled);
            painter.restore();
        }
        QPainterPath outline;
        // Inset by half a pixel so the one-pixel pen falls on whole pixels inside the widget
        // instead of being half clipped at its edges.
        outline.addRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        painter.setPen(QPen(lightGrey, 1));
        painter.drawPath(outline);
    }

private:
    // The image scaled to fill a frame of target pixels, the excess cropped.
    static QImage filled(const QImage& image, QSize target) {
        // Both sides reach at least the target, then the centre is cropped. For example, 1920 x
        // 1080 into 160 x 160 scales to 284 x 160, and the copy starts at x = (284 - 160) / 2 =
        // 62.
        const QImage scaled = image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        return scaled.copy(QRect(
            QPoint((scaled.width() - target.width()) / 2, (scaled.height() - target.height()) / 2), target));
    }

    // Smooth-scaling a screen-sized image takes longer than a frame: it is done on a worker, once
    // per image and pixel ratio, and shows when done.
    void scaleTo(QSize target) {
        // Equal m_scalingTo means a worker for this image and size is already running or has
        // finished, so repeated paints do not start new ones.
        if (m_image.isNull() || m_scalingTo == target)
            return;
        m_scalingTo = target;
        // Parented to the thumbnail, and deleteLater runs once finished fires.
        auto* scaling = new QFutureWatcher<QImage>(this);
        // The generation is captured by value, so it identifies the image the worker was started
        // for.
        connect(scaling, &QFutureWatcherBase::finished, this, [this, scaling, generation = m_generation] {
            scaling->deleteLater();
            if (generation != m_generation)
                return;
            m_scaled = QPixmap::fromImage(scaling->result());
            update();
        });
        // QtConcurrent::run takes its own copies of the image and target, so a later setImage does
        // not affect a scaling already running.
        scaling->setFuture(QtConcurrent::run(&ScreenshotThumbnail::filled, m_image, target));
    }

    IconButton* m_remove;
    QImage m_image;
    QPixmap m_scaled;
    QSize m_scalingTo;
    quint64 m_generation = 0;
};

// The editor receives send as its submit action, together with its starting and maximum heights.
MessageInputWithScreenshotView::MessageInputWithScreenshotView(ScreenshotStore& screenshotStore,
                                                               QWidget* parent)
    : QWidget(parent)
    , m_screenshotStore(screenshotStore)
    , m_preview(new QWidget(this))
    , m_thumbnail(new ScreenshotThumbnail(m_preview))
    , m_editor(new GrowingTextEditor([this] { send(); }, editorHeight, editorMaxHeight, this))
    , m_sendButton(
          new IconButton(QStringLiteral("arrow.up"), QSize(buttonDiameter / 2, buttonDiameter / 2), this))
    , m_stopButton(
          new IconButton(QStringLiteral("stop.fill"), QSize(buttonDiameter / 2, buttonDiameter / 2), this)) {
    auto* previewRow = new QHBoxLayout(m_preview);
    // Padding goes on the top and left only; the stretch keeps the thumbnail at the left.
    previewRow->setContentsMargins(previewPadding, previewPadding, 0, 0);
    previewRow->addWidget(m_thumbnail);
    previewRow->addStretch();

    m_sendButton->setAccessibleName(tr("Send"));
    m_stopButton->setAccessibleName(tr("Stop"));
    // Both round buttons get the same tint and disc; only one of them is visible at a time.
    for (IconButton* button : {m_sendButton, m_stopButton}) {
        button->setTint(textBackgroundColour);
        button->setDisc(labelColour, buttonDiameter);
    }
    auto* editingRow = new QHBoxLayout;
    // The right margin is buttonShift (10) rather than 16, and the spacing is 12 - 10 = 2.
    editingRow->setContentsMargins(rowPadding, rowPadding, buttonShift, rowPadding);
    editingRow->setSpacing(rowSpacing - buttonShift);
    // The editor takes all spare width. Bottom alignment keeps the buttons level with its last
    // line as it grows.
    editingRow->addWidget(m_editor, 1, Qt::AlignBottom);
    editingRow->addWidget(m_sendButton, 0, Qt::AlignBottom);
    editingRow->addWidget(m_stopButton, 0, Qt::AlignBottom);

    auto* column = new QVBoxLayout(this);
    // The side and bottom margins equal the inset used by paintEvent, so the content sits inside
    // the painted panel.
    column->setContentsMargins(outerPadding, 0, outerPadding, outerPadding);
    column->setSpacing(0);
    column->addWidget(m_preview);
    column->addLayout(editingRow);
    // The pending screenshot first, then the question and its button.
    setTabOrder(m_thumbnail->removeButton(), m_editor);
    setTabOrder(m_editor, m_sendButton);
    setTabOrder(m_sendButton, m_stopButton);

    // The enabled state is updated before textChanged is emitted, so receivers already see the
    // matching button state.
    connect(m_editor, &QTextEdit::textChanged, this, [this] {
        updateSendButton();
        emit textChanged(m_editor->text());
    });
    connect(m_sendButton, &QAbstractButton::clicked, this, &MessageInputWithScreenshotView::send);
    // Does nothing until setOnStop has supplied an action.
    connect(m_stopButton, &QAbstractButton::clicked, this, [this] {
        if (m_onStop)
            m_onStop();
    });
    // Removal only changes the store; the preview is hidden when the store's change signal reaches
    // showScreenshot.
    connect(m_thumbnail->removeButton(), &QAbstractButton::clicked, this,
            [this] { m_screenshotStore.setNewScreenshot(std::nullopt); });
    connect(&m_screenshotStore, &ScreenshotStore::newScreenshotChanged, this,
            &MessageInputWithScreenshotView::showScreenshot);

    // Starts idle, with the editor enabled and the send button shown, and shows any screenshot
    // already pending in the store.
    setLoading(false);
    updateSendButton();
    showScreenshot();
}

QString MessageInputWithScreenshotView::text() const {
    return m_editor->text();
}

void MessageInputWithScreenshotView::setText(const QString& text) {
    m_editor->setText(text);
}

// The stop and send buttons always take opposite visibility, so the row holds exactly one round
// button.
void MessageInputWithScreenshotView::setLoading(bool loading) {
    m_isLoading = loading;
    m_editor->setIsDisabled(loading);
    m_stopButton->setVisible(loading);
    m_sendButton->setVisible(!loading);
}

bool MessageInputWithScreenshotView::isTextFieldFocused() const {
    return m_editor->hasFocus();
}

void MessageInputWithScreenshotView::setTextFieldFocused(bool focused) {
    if (focused)
        m_editor->setFocus(Qt::OtherFocusReason);
    else
        m_editor->clearFocus();
}

QAbstractButton* MessageInputWithScreenshotView::removeScreenshotButton() const {
    return m_thumbnail->removeButton();
}

void MessageInputWithScreenshotView::send() {
    // Both triggers refuse text that is only whitespace; what is sent is the text as typed.
    if (!m_editor->text().trimmed().isEmpty() && m_onSend)
        m_onSend();
}

void MessageInputWithScreenshotView::showScreenshot() {
    const auto& item = m_screenshotStore.newScreenshot();
    // A screenshot that is already processed hides the preview just as an empty store does. The
    // null image also discards the old pixmap.
    const bool pending = item && !item->isProcessed();
    m_thumbnail->setImage(pending ? item->image() : QImage());
    m_preview->setVisible(pending);
}

void MessageInputWithScreenshotView::updateSendButton() {
    // This applies the same test as send, so text of only spaces or line breaks leaves the button
    // disabled.
    m_sendButton->setEnabled(!m_editor->text().trimmed().isEmpty());
}

void MessageInputWithScreenshotView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    // Inset by outerPadding on the left, right and bottom, with none at the top, matching the
    // column's margins.
    panel.addRoundedRect(QRectF(rect()).adjusted(outerPadding, 0, -outerPadding, -outerPadding), cornerRadius,
                         cornerRadius);
    painter.fillPath(panel, Theme::white(backgroundOpacity));
}

} // namespace wexo
