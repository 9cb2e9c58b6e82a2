#pragma once

#include <QWidget>

namespace wexo {

// One key cap: a 24 × 24 rounded square with a top-lit border and one character on it.
class ShortcutPillView : public QWidget {
    Q_OBJECT
public:
    static constexpr int capSize = 24;

    explicit ShortcutPillView(const QString& text, QWidget* parent = nullptr);

    // Finds the faces the caps' modifier symbols fall back to, ahead of the first paint; safe on
    // any thread once the fonts are registered.
    static void findFallbackFaces();

    QString text() const { return m_text; }
    QSize sizeHint() const override { return {capSize, capSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

} // namespace wexo
