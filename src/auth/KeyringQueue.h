#pragma once

#include <QString>

#include <functional>
#include <optional>

class QObject;

namespace wexo {

// The token store's calls, asked from the main thread and run without blocking it. The Secret
// Service answers through blocking D-Bus calls that a locked or slow keyring can hold for
// seconds, so every call runs on one thread of the process's own, one after the other in the
// order asked: a read sees every write asked before it, and of a save and a removal of the same
// account the one asked last wins. Answers arrive on the main thread as queued jobs, unless
// their context was destroyed first. Writes asked before the application ends are completed.
class KeyringQueue {
public:
    using ValueHandler = std::function<void(const std::optional<QString>& value)>;

    // Reads the account now, without asking the user anything (a locked keyring stays locked).
    // What it finds answers the next read of the account, unless a save, a removal or a read of
    // another account is asked first: the keyring answers while the application starts.
    static void readAhead(const QString& account);
    static void read(const QString& account, QObject* context, ValueHandler done);
    // Replaces the account's item by one holding the value; done (when given) once it has.
    static void save(const QString& value, const QString& account, QObject* context = nullptr,
                     std::function<void()> done = {});
    static void remove(const QString& account, QObject* context = nullptr, std::function<void()> done = {});
    // Whether an item can really be stored and read back, as isKeychainAvailable() finds.
    static void probe(QObject* context, std::function<void(bool available)> done);
    // Runs done once every call asked before has run.
    static void whenDone(QObject* context, std::function<void()> done);
    // Counts the writes asked so far: a read asked before the count changed may miss a write.
    static quint64 writesAsked();
};

} // namespace wexo
