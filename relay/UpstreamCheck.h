#pragma once

#include "UpstreamFailure.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

namespace wexo::relay {

class Upstream;
class UpstreamCall;

// wexo-relay --check: one tiny question with a small image, and a plain diagnosis of the
// answer: unreachable, key refused, unknown model, model without image input, another failure,
// or OK with the model's first words and the time to its first token.
class UpstreamCheck : public QObject {
    Q_OBJECT
public:
    explicit UpstreamCheck(Upstream& upstream, QObject* parent = nullptr);

    void start();

    // The diagnosis of a failure, in words.
    static QString diagnose(const UpstreamFailure& failure, const QString& model, const QString& endpoint);

signals:
    void done(bool ok, const QString& diagnosis);

private:
    void onDelta(const QString& text);
    void succeed();

    Upstream& m_upstream;
    QPointer<UpstreamCall> m_call;
    QElapsedTimer m_clock;
    qint64 m_firstTokenMs = -1;
    QString m_text;
    bool m_over = false;
};

} // namespace wexo::relay
