/*
 * Looks up headers by case-insensitive name with the first match winning, and parses the body as a
 * JSON object, returning nothing on a parse error or a non-object.
 */
#include "HttpRequest.h"

#include <QJsonDocument>

namespace wexo::relay {

QByteArray HttpRequest::header(const QByteArray& name) const {
    for (const Header& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

std::optional<QJsonObject> HttpRequest::jsonObject() const {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace wexo::relay
