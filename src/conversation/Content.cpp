/*
 * Holds a message's payload as one of three kinds: text and error keep a string and a null image,
 * while an image keeps a shared pointer and an empty string.
 */
#include "Content.h"

namespace wexo {

Content::Content(Kind kind, QString text, std::shared_ptr<const QImage> image)
    : m_kind(kind)
    , m_text(std::move(text))
    , m_image(std::move(image)) {}

Content Content::text(QString text) {
    return Content(Kind::Text, std::move(text), nullptr);
}

Content Content::image(std::shared_ptr<const QImage> image) {
    return Content(Kind::Image, {}, std::move(image));
}

Content Content::error(QString text) {
    return Content(Kind::Error, std::move(text), nullptr);
}

bool operator==(const Content& a, const Content& b) {
    if (a.m_kind != b.m_kind)
        return false;
    if (a.m_kind == Content::Kind::Image)
        return a.m_image == b.m_image;
    // Kinds already match here and neither is an image, so only the text decides; the null image
    // pointers are not compared.
    return a.m_text == b.m_text;
}

} // namespace wexo
