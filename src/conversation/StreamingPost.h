#pragma once

#include "LineSplitter.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

#include <functional>

class QNetworkAccessManager;

namespace wexo {

// One HTTP POST whose answer is read line by line while it arrives. The status is judged as soon
// as the head is there; a 200 answer's lines are handed on in order, and the end says how the
// exchange ended. Every handler runs on the main thread, and none runs after stop() (which a
// handler may call). Deletes itself once it has ended or been stopped.
class StreamingPost : public QObject {
    Q_OBJECT
public:
    struct Failure {
        enum class Kind {
            // The head had another status than 200.
            Status,
            // The exchange ended without an HTTP answer and without a transport error.
            NoAnswer,
            // Sending failed, or the connection broke before the head.
            Sending,
            // Reading a 200 answer's body failed, or one of its lines was too long.
            Reading,
        };
        Kind kind;
        // The HTTP status once a head arrived, else 0.
        int status = 0;
        QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
        // Why sending or reading failed; a timeout says so.
        QString description;
    };

    struct Handlers {
        std::function<void(const QByteArray& line)> line;
        // The body ended after its last line was handed on.
        std::function<void()> finished;
        std::function<void(const Failure& failure)> failed;
    };

    // Sends at once through network; the body is released as soon as it has been handed over.
    StreamingPost(QNetworkAccessManager& network, const QNetworkRequest& request, const QByteArray& body,
                  Handlers handlers);

    // Stops the exchange: its request is aborted and no handler runs from now on.
    void stop();

private:
    void onReadyRead();
    void onFinished();
    bool acceptHead();
    bool readLines();
    QString transportErrorDescription() const;
    void fail(const Failure& failure);

    Handlers m_handlers;
    QNetworkReply* m_reply = nullptr;
    bool m_headAccepted = false;
    bool m_stopped = false;
    LineSplitter m_lines;
};

} // namespace wexo
