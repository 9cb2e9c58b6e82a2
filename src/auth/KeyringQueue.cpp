#include "KeyringQueue.h"

#include "TokenStore.h"

#include <QCoreApplication>
#include <QPointer>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace wexo {

namespace {

quint64 writeCount = 0;

// The thread that runs the blocking calls, one after the other in the order posted. It keeps a
// queue of its own rather than an event loop: a call that waits for the user to answer the
// keyring's prompt runs an event loop meanwhile, and no later call may start in it. It lives until
// the application object is destroyed and then finishes the calls already asked before it ends.
class KeyringThread {
public:
    static KeyringThread& instance() {
        static auto* thread = new KeyringThread;
        return *thread;
    }

    // Runs job on the keyring thread, after every job posted before it.
    void post(std::function<void()> job) {
        {
            const std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_posted.notify_one();
    }

private:
    KeyringThread()
        : m_thread([this] { run(); }) {
        pthread_setname_np(m_thread.native_handle(), "wexo-keyring");
        qAddPostRoutine([] { instance().stop(); });
    }

    void run() {
        for (;;) {
            std::unique_lock lock(m_mutex);
            m_posted.wait(lock, [this] { return !m_jobs.empty(); });
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            if (!job)
                return;
            job();
        }
    }

    void stop() {
        post({});
        m_thread.join();
    }

    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_jobs;
    std::thread m_thread; // last: it starts once the queue exists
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
