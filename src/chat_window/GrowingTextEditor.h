#pragma once

#include <QTextEdit>

#include <functional>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace wexo {

// The multi-line question editor. Its height follows the text, from one line up to maxHeight,
// after which it scrolls. Return sends (when the text is more than whitespace) and never inserts
// a line break; Shift+Return does. While disabled it takes no input and is drawn at half opacity.
class GrowingTextEditor : public QTextEdit {
    Q_OBJECT
    Q_PROPERTY(qreal textHeight READ textHeight WRITE setTextHeight)
public:
    static constexpr int fontSize = 14;
    static constexpr int heightAnimationMs = 150;
    static constexpr qreal disabledOpacity = 0.5;
    // Around the text: with one line of the face at 14 the editor is 22 high.
    static constexpr qreal verticalInset = 1.5;
    // With the document margin, about 4 on each side.
    static constexpr int sideMargin = 2;

    GrowingTextEditor(std::function<void()> onSend, int textHeight, int maxHeight, QWidget* parent = nullptr);

    QString text() const { return toPlainText(); }
    // Replaces the text unless it is the same, so the cursor stays where the user left it.
    void setText(const QString& text);

    bool isDisabled() const { return m_isDisabled; }
    void setIsDisabled(bool disabled);

    qreal textHeight() const { return m_textHeight; }
    void setTextHeight(qreal height);
    int maxHeight() const { return m_maxHeight; }
    // The height the text needs at the current width (the placeholder's when it is empty).
    int measuredHeight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void followText(bool animated);

    std::function<void()> m_onSend;
    qreal m_textHeight;
    int m_maxHeight;
    bool m_isDisabled = false;
    int m_measuredWidth = -1;
    QGraphicsOpacityEffect* m_opacity;
    QPropertyAnimation* m_heightAnimation;
};

} // namespace wexo
