#pragma once

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QString>

#include <optional>

namespace wexo {

// One captured image and whether it has been attached to a question yet. Making an item starts
// encoding its image as Base64 PNG on a worker thread: encoding a 4K screen takes far longer than a
// frame, so it runs while the user types and a question sent afterwards finds it ready.
class ScreenshotItem {
public:
    explicit ScreenshotItem(QImage image);

    const QImage& image() const { return m_image; }
    bool isProcessed() const { return m_isProcessed; }
    void setProcessed(bool processed) { m_isProcessed = processed; }
    // Shared by all copies of the item; none when the image cannot be encoded.
    const QFuture<std::optional<QString>>& base64Png() const { return m_base64Png; }
    // Lets go of the pixels and their encoding, which a processed item never offers again: the
    // image becomes null and the encoding none. Requests already given the encoding keep it.
    void releaseImage();

    // PNG file bytes with the settings chosen in bench/PngEncodingBench.cpp; empty on failure.
    // Safe to call from any thread.
    static QByteArray encodePng(const QImage& image);
    // encodePng() in standard Base64: RFC 4648 alphabet, "=" padding, no line breaks.
    static std::optional<QString> encodeBase64Png(const QImage& image);

private:
    QImage m_image;
    bool m_isProcessed = false;
    QFuture<std::optional<QString>> m_base64Png;
};

} // namespace wexo
