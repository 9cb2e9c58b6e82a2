#include "ScreenshotItem.h"

#include <QBuffer>
#include <QImageWriter>
#include <QtConcurrent/QtConcurrentRun>

#include <malloc.h>

namespace wexo {

namespace {

// zlib level 1 (Qt's PNG "quality" maps 100 -> 0 and 0 -> 9): several times faster than Qt's
// default on screenshots for a few per cent more bytes (figures in bench/PngEncodingBench.cpp).
constexpr int pngQuality = 89;

} // namespace

ScreenshotItem::ScreenshotItem(QImage image)
    : m_image(std::move(image))
    , m_base64Png(QtConcurrent::run([image = m_image] {
        std::optional<QString> encoded = encodeBase64Png(image);
        // The PNG and Base64 bytes of a large screen were freed in this worker's heap, which keeps
        // such pages unless asked to hand them back.
        malloc_trim(0);
        return encoded;
    })) {}

void ScreenshotItem::releaseImage() {
    m_image = QImage();
    m_base64Png = QtFuture::makeReadyFuture(std::optional<QString>());
}

QByteArray ScreenshotItem::encodePng(const QImage& image) {
    if (image.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(pngQuality);
    if (!writer.write(image))
        return {};
    return bytes;
}

std::optional<QString> ScreenshotItem::encodeBase64Png(const QImage& image) {
    const QByteArray png = encodePng(image);
    if (png.isEmpty())
        return std::nullopt;
    return QString::fromLatin1(png.toBase64());
}

} // namespace wexo
