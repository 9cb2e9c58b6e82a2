#include "Theme.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QResource>

// Resources compiled into a static library are only linked in when referenced.
static bool initUiResources() {
    Q_INIT_RESOURCE(fonts);
    Q_INIT_RESOURCE(icons);
    return true;
}

namespace wexo::Theme {

namespace {

Q_LOGGING_CATEGORY(lcUi, "wexo.ui", QtWarningMsg)

const QString& registeredFamily() {
    static const QString family = [] {
        registerResources();
        // Read the system's fonts first: a face added before that is read again with them, and
        // the reading would fall to whichever thread first needs a font.
        QFontDatabase::families();
        // Stored uncompressed, so the font database reads the face where it lies in the program
        // instead of copying it to the heap when it is added and again when it is first drawn.
        const QResource face(QStringLiteral(":/fonts/Roboto-Regular.ttf"));
        const int id = QFontDatabase::addApplicationFontFromData(
            QByteArray::fromRawData(reinterpret_cast<const char*>(face.data()), qsizetype(face.size())));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty()) {
            qCWarning(lcUi) << "The embedded Roboto-Regular face could not be loaded";
            return QGuiApplication::font().family();
        }
        return families.first();
    }();
    return family;
}

} // namespace

void registerResources() {
    [[maybe_unused]] static const bool registered = initUiResources();
}

void registerFonts() {
    registeredFamily();
}

QString fontFamily() {
    return registeredFamily();
}

QFont font(int pixelSize) {
    QFont f(fontFamily());
    f.setPixelSize(pixelSize);
    return f;
}

QFont font(const QString& family, qreal pixelSize) {
    QFont f(family);
    // Qt renders fonts at whole pixel sizes only (a fractional point size is rounded too): the
    // nearest whole size, stretched to the width of the exact one.
    const int whole = qMax(1, qRound(pixelSize));
    f.setPixelSize(whole);
    f.setStretch(qRound(100 * pixelSize / whole));
    return f;
}

QColor panelColor() {
    return QColor::fromRgbF(20 / 255.0f, 21 / 255.0f, 23 / 255.0f, 0.58f);
}

QColor white(qreal opacity) {
    QColor c(Qt::white);
    c.setAlphaF(float(opacity));
    return c;
}

// The dark-appearance system colours.
QColor red() {
    return QColor(255, 69, 58);
}
QColor blue() {
    return QColor(10, 132, 255);
}
QColor green() {
    return QColor(48, 209, 88);
}
QColor secondaryLabel() {
    return QColor(235, 235, 245, 153);
}

} // namespace wexo::Theme
