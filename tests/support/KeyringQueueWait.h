#pragma once

// For tests that read or write the keyring directly while the application's own keyring calls
// (sign-out, a stored sign-in) may still be queued: waits until those have run.

#include "auth/KeyringQueue.h"

#include <QObject>
#include <QTest>

namespace wexo::test {

inline bool waitForKeyringQueue(int timeoutMs = 10000) {
    bool done = false;
    QObject context;
    KeyringQueue::whenDone(&context, [&done] { done = true; });
    return QTest::qWaitFor([&done] { return done; }, timeoutMs);
}

} // namespace wexo::test
