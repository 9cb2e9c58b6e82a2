#pragma once

#include <QImage>
#include <QString>

#include <memory>

namespace wexo {

// What a message holds: question or reply text, a screenshot, or a failed reply's text.
class Content {
public:
    enum class Kind { Text, Image, Error };

    static Content text(QString text);
    static Content image(std::shared_ptr<const QImage> image);
    static Content error(QString text);

    Kind kind() const { return m_kind; }
    // The text of a text or error content; empty for an image.
    const QString& textValue() const { return m_text; }
    // The shared image of an image content; null otherwise.
    const std::shared_ptr<const QImage>& imageValue() const { return m_image; }

    // Images compare by identity: two contents are equal only when they share one image object.
    friend bool operator==(const Content& a, const Content& b);

private:
    Content(Kind kind, QString text, std::shared_ptr<const QImage> image);

    Kind m_kind;
    QString m_text;
    std::shared_ptr<const QImage> m_image;
};

} // namespace wexo
