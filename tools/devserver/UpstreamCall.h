#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkReply;

namespace wexo::devserver {

// One streaming chat-completions request in flight. Reads the server-sent events as they
// arrive ("data: {...}" blocks ended by a blank line, "data: [DONE]" at the end) and reports
// the text of choices[0].delta.content piece by piece. Destroying it aborts the request.
class UpstreamCall : public QObject {
    Q_OBJECT
public:
    UpstreamCall(QNetworkReply* reply, QObject* parent);
    ~UpstreamCall() override;

signals:
    void started(); // the upstream answered 200; deltas follow
    void delta(const QString& text);
    void finished();
    // status is the upstream's HTTP status, 0 when it gave none.
    void failed(int status, const QString& reason);

private:
    void onReadyRead();
    void onFinished();
    bool checkStarted();
    void consumeLines(bool atEnd);
    void dispatchEvent();
    void fail(const QString& reason);

    QPointer<QNetworkReply> m_reply;
    QByteArray m_buffer;
    QByteArray m_data; // data lines of the event being read
    bool m_started = false;
    bool m_over = false;
};

} // namespace wexo::devserver
