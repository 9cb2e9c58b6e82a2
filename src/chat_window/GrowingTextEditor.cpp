/*
 * Makes a plain-text editor whose height follows its text. Each text change schedules followText.
 * followText measures the text in a separate document at the viewport's width and caps the result
 * at maxHeight. It then animates the textHeight property, whose setter fixes the widget's height
 * so the layout follows. Showing the editor or changing its width measures again without
 * animation. Return is turned into a call to onSend.
 */
#include "GrowingTextEditor.h"

#include "ui/Theme.h"

#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>

#include <cmath>

namespace wexo {

namespace {

// The dark-appearance system grey of the placeholder.
const QColor placeholderGrey(142, 142, 147);

} // namespace

// The animation drives the textHeight property, so each step calls setTextHeight.
GrowingTextEditor::GrowingTextEditor(std::function<void()> onSend, int textHeight, int maxHeight,
                                     QWidget* parent)
    : QTextEdit(parent)
    , m_onSend(std::move(onSend))
    , m_textHeight(textHeight)
    , m_maxHeight(maxHeight)
    , m_opacity(new QGraphicsOpacityEffect(this))
    , m_heightAnimation(new QPropertyAnimation(this, "textHeight", this)) {
    setAcceptRichText(false);
    setFont(Theme::font(fontSize));
    setPlaceholderText(tr("Ask a question..."));
    setAccessibleName(placeholderText());
    // Tab moves on to the buttons; the question is plain text.
    setTabChangesFocus(true);
    setFrameStyle(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    document()->setDocumentMargin(verticalInset);
    // The document margin and these make up the text's side inset.
    setViewportMargins(QMargins(sideMargin, 0, sideMargin, 0));

    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, Theme::white());
    colours.setColor(QPalette::PlaceholderText, placeholderGrey);
    setPalette(colours);
    viewport()->setAutoFillBackground(false);

    m_opacity->setOpacity(1.0);
    setGraphicsEffect(m_opacity);

    m_heightAnimation->setDuration(heightAnimationMs);
    m_heightAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    // The height passed in holds until the first show measures the real text.
    setFixedHeight(qRound(m_textHeight));

    // One turn later, so the layout has caught up with the edit.
    connect(this, &QTextEdit::textChanged, this,
            [this] { QTimer::singleShot(0, this, [this] { followText(true); }); });
}

void GrowingTextEditor::setText(const QString& text) {
    if (text != toPlainText())
        setPlainText(text);
}

void GrowingTextEditor::setIsDisabled(bool disabled) {
    m_isDisabled = disabled;
    // Read-only blocks edits; keyPressEvent also drops every key while disabled.
    setReadOnly(disabled);
    m_opacity->setOpacity(disabled ? disabledOpacity : 1.0);
}

void GrowingTextEditor::setTextHeight(qreal height) {
    m_textHeight = height;
    setFixedHeight(qRound(height));
}

int GrowingTextEditor::measuredHeight() const {
    // A separate document, so measuring never disturbs the editor's own layout; its margin is 0
    // and the inset is added on each side by hand.
    QTextDocument measure;
    measure.setDefaultFont(font());
    measure.setDocumentMargin(0);
    measure.setPlainText(toPlainText().isEmpty() ? placeholderText() : toPlainText());
    // Removes the editor document's margin on both sides, so lines wrap where the visible text
    // wraps.
    measure.setTextWidth(viewport()->width() - 2 * verticalInset);
    return int(std::ceil(measure.size().height() + 2 * verticalInset));
}

void GrowingTextEditor::followText(bool animated) {
    m_measuredWidth = viewport()->width();
    const int measured = measuredHeight();
    // Scrolling turns on only once the text is taller than maxHeight; e.g. 130 measured against
    // 100 shows 100 and scrolls.
    setVerticalScrollBarPolicy(measured > m_maxHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    const qreal target = std::min(m_maxHeight, measured);
    // Stopped first so a running animation cannot overwrite the new height on its next step.
    m_heightAnimation->stop();
    if (!animated || target == m_textHeight) {
        setTextHeight(target);
        return;
    }
    // Starts from the current, possibly mid-animation, height, so the editor never jumps.
    m_heightAnimation->setStartValue(m_textHeight);
    m_heightAnimation->setEndValue(target);
    m_heightAnimation->start();
}

QSize GrowingTextEditor::sizeHint() const {
    // Layouts get exactly the animated height, not a height QTextEdit would compute.
    return {QTextEdit::sizeHint().width(), qRound(m_textHeight)};
}

QSize GrowingTextEditor::minimumSizeHint() const {
    return {0, qRound(m_textHeight)};
}

void GrowingTextEditor::keyPressEvent(QKeyEvent* event) {
    // Accepted even while disabled, so keys never pass on to the parent.
    event->accept();
    if (m_isDisabled)
        return;
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!isReturn) {
        QTextEdit::keyPressEvent(event);
        return;
    }
    if (event->modifiers() & Qt::ShiftModifier) {
        textCursor().insertText(QStringLiteral("\n"));
        ensureCursorVisible();
        return;
    }
    // Plain Return never inserts a line break; whitespace-only text is swallowed without sending.
    if (!toPlainText().trimmed().isEmpty() && m_onSend)
        m_onSend();
}

void GrowingTextEditor::showEvent(QShowEvent* event) {
    QTextEdit::showEvent(event);
    // The viewport has its real width only once shown, so the first true measurement happens here.
    followText(false);
}

void GrowingTextEditor::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    // A new width wraps the text anew; height changes are the editor's own.
    if (isVisible() && viewport()->width() != m_measuredWidth)
        followText(false);
}

} // namespace wexo
