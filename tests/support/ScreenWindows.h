#pragma once

// Windows of known colours that cover a screen, for tests that capture what is on it.

#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>

namespace wexo::test {

inline QScreen* screenNamed(const QString& name) {
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == name)
            return screen;
    return nullptr;
}

// Fills its screen with one colour and, when given, a white marker at a known place.
class ColourWindow : public QRasterWindow {
public:
    ColourWindow(QScreen* screen, QColor colour, QRect marker = {})
        : m_colour(colour)
        , m_marker(marker) {
        setFlag(Qt::FramelessWindowHint);
        setScreen(screen);
        setGeometry(screen->geometry());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(), size()), m_colour);
        if (!m_marker.isNull())
            painter.fillRect(m_marker, Qt::white);
    }

private:
    QColor m_colour;
    QRect m_marker;
};

inline const QRgb quadrantTopLeft = qRgb(255, 0, 0);
inline const QRgb quadrantTopRight = qRgb(0, 255, 0);
inline const QRgb quadrantBottomLeft = qRgb(0, 0, 255);
inline const QRgb quadrantBottomRight = qRgb(255, 255, 0);

// Four colours, one per quadrant of size.
inline void paintQuadrants(QPainter& painter, QSize size) {
    const int w = size.width() / 2;
    const int h = size.height() / 2;
    painter.fillRect(0, 0, w, h, QColor(quadrantTopLeft));
    painter.fillRect(w, 0, size.width() - w, h, QColor(quadrantTopRight));
    painter.fillRect(0, h, w, size.height() - h, QColor(quadrantBottomLeft));
    painter.fillRect(w, h, size.width() - w, size.height() - h, QColor(quadrantBottomRight));
}

// Covers its screen with the four quadrant colours.
class QuadrantWindow : public QRasterWindow {
public:
    explicit QuadrantWindow(QScreen* screen, Qt::WindowFlags extraFlags = {}) {
        setFlags(Qt::FramelessWindowHint | extraFlags);
        setScreen(screen);
        setGeometry(screen->geometry());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintQuadrants(painter, size());
    }
};

} // namespace wexo::test
