#pragma once

#include "capture/ScreenCapturePermission.h"
#include "support/ProcessHelpers.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

namespace wexo::test {

// A screen-recording permission the test decides.
class TestPermission : public ScreenCapturePermission {
public:
    bool granted = false;
    // Whether a request is granted.
    bool grantOnRequest = false;
    int requests = 0;
    // The desktop's own words, where it asks itself.
    QString howToAllowText;

    bool isGranted() const override { return granted; }
    void request(QObject* context, std::function<void(bool granted)> answered) override {
        ++requests;
        granted = granted || grantOnRequest;
        QTimer::singleShot(0, context, [answered = std::move(answered), now = granted] { answered(now); });
    }
    QString howToAllow() const override { return howToAllowText; }
};

// Receives the URLs the application hands to the desktop for a scheme.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    explicit UrlCatcher(const QString& scheme)
        : m_scheme(scheme) {
        QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(m_scheme); }

    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.append(url); }

private:
    QString m_scheme;
};

// An unsigned token with the given payload, in the portal's three-part form.
inline QString tokenWithPayload(const QByteArray& payloadJson) {
    const auto base64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    return QString::fromLatin1(QByteArray(R"({"alg":"HS256","typ":"JWT"})").toBase64(base64) + '.' +
                               payloadJson.toBase64(base64) + ".c2lnbmF0dXJl");
}

struct TrackedEvent {
    QString name;
    QVariantMap properties;
};

} // namespace wexo::test
