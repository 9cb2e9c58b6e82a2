#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <optional>

namespace wexo::relay {

// One parsed HTTP/1.1 request with its whole body.
struct HttpRequest {
    using Header = QPair<QByteArray, QByteArray>;

    QByteArray method;
    QString path; // percent-decoded, without the query
    QUrlQuery query;
    QList<Header> headers; // in arrival order, names as sent
    QByteArray body;
    QHostAddress peer;

    // Value of the first header with this name (case-insensitive), or a null QByteArray.
    QByteArray header(const QByteArray& name) const;
    // The body parsed as a JSON object; nothing when it is not valid JSON or not an object.
    std::optional<QJsonObject> jsonObject() const;
};

} // namespace wexo::relay
