#include "KeyringQueue.h"

#include "TokenStore.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

namespace wexo {

namespace {

quint64 writeCount = 0;

// The thread that runs the blocking calls. It lives until the application object is destroyed
// and then finishes the calls already asked before it ends.
class KeyringThread {
public:
    static KeyringThread& instance() {
        static auto* thread = new KeyringThread;
        return *thread;
    }

    // Runs job on the keyring thread, after every job posted before it.
    void post(std::function<void()> job) {
        QMetaObject::invokeMethod(m_worker, std::move(job), Qt::QueuedConnection);
    }

private:
    KeyringThread() {
        m_thread.setObjectName(QStringLiteral("wexo-keyring"));
        m_worker->moveToThread(&m_thread);
        m_thread.start();
        qAddPostRoutine([] { instance().stop(); });
    }

    void stop() {
        post([this] { m_thread.quit(); });
        m_thread.wait();
    }

    QThread m_thread;
    QObject* m_worker = new QObject; // deleted with the process: its thread has ended by then
};

// What readAhead found, for the next read of its account; touched on the keyring thread only.
struct ReadAhead {
    QString account;
    std::optional<QString> value;
};
std::optional<ReadAhead> readAheadValue;

// Queues done on the main thread; it runs only while context lives (its pointer is made and
// read on the main thread only).
template <typename Handler> void answer(QPointer<QObject> context, Handler done) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [context, done = std::move(done)] {
            if (context)
                done();
        },
        Qt::QueuedConnection);
}

} // namespace

void KeyringQueue::readAhead(const QString& account) {
    KeyringThread::instance().post([account] {
        if (const std::optional<std::optional<QString>> value = peekKeychainValue(account))
            readAheadValue = ReadAhead{account, *value};
    });
}

void KeyringQueue::read(const QString& account, QObject* context, ValueHandler done) {
    KeyringThread::instance().post([account, context = QPointer<QObject>(context), done = std::move(done)] {
        std::optional<QString> value;
        if (readAheadValue && readAheadValue->account == account)
            value = readAheadValue->value;
        else
            value = readKeychainValue(account);
        readAheadValue.reset();
        answer(context, [done, value] { done(value); });
    });
}

void KeyringQueue::save(const QString& value, const QString& account, QObject* context,
                        std::function<void()> done) {
    ++writeCount;
    KeyringThread::instance().post(
        [value, account, context = QPointer<QObject>(context), done = std::move(done)] {
            readAheadValue.reset();
            saveKeychainValue(value, account);
            if (done)
                answer(context, done);
        });
}

void KeyringQueue::remove(const QString& account, QObject* context, std::function<void()> done) {
    ++writeCount;
    KeyringThread::instance().post([account, context = QPointer<QObject>(context), done = std::move(done)] {
        readAheadValue.reset();
        deleteKeychainValue(account);
        if (done)
            answer(context, done);
    });
}

void KeyringQueue::probe(QObject* context, std::function<void(bool available)> done) {
    KeyringThread::instance().post([context = QPointer<QObject>(context), done = std::move(done)] {
        const bool available = isKeychainAvailable();
        answer(context, [done, available] { done(available); });
    });
}

void KeyringQueue::whenDone(QObject* context, std::function<void()> done) {
    KeyringThread::instance().post(
        [context = QPointer<QObject>(context), done = std::move(done)] { answer(context, done); });
}

quint64 KeyringQueue::writesAsked() {
    return writeCount;
}

} // namespace wexo
