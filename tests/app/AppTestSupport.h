#pragma once

#include "capture/ScreenCapturePermission.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <QVariantMap>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace wexo::test {

// A screen-recording permission the test decides.
class TestPermission : public ScreenCapturePermission {
public:
    bool granted = false;
    // Whether a request is granted.
    bool grantOnRequest = false;
    int requests = 0;

    bool isGranted() const override { return granted; }
    bool request() override {
        ++requests;
        granted = granted || grantOnRequest;
        return granted;
    }
};

// An unsigned token with the given payload, in the portal's three-part form.
inline QString tokenWithPayload(const QByteArray& payloadJson) {
    const auto base64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    return QString::fromLatin1(QByteArray(R"({"alg":"HS256","typ":"JWT"})").toBase64(base64) + '.' +
                               payloadJson.toBase64(base64) + ".c2lnbmF0dXJl");
}

inline bool xdotool(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// Everything written to standard output (the file descriptor) while action runs.
inline QString standardOutputOf(const std::function<void()>& action) {
    QTemporaryFile file;
    if (!file.open())
        return QStringLiteral("<no temporary file>");
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(file.handle(), STDOUT_FILENO);
    action();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    file.seek(0);
    return QString::fromUtf8(file.readAll());
}

struct TrackedEvent {
    QString name;
    QVariantMap properties;
};

} // namespace wexo::test
