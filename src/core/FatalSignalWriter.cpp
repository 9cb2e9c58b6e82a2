/*
 * Prepares in static memory everything a fatal-signal handler needs to write a report. arm()
 * copies the path and header and installs the handler once, recordLine() keeps recent lines in a
 * ring, and onFatalSignal() writes them out with plain system calls before raising the signal
 * again. The handler reads the armed flag and the per-slot lengths as atomics, so it does not
 * write a half-copied path or line.
 */
#include "FatalSignalWriter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace wexo::FatalSignalWriter {

namespace {

constexpr std::array fatalSignals{SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// The handler writes exactly length bytes, so a slot caught mid-rewrite adds nothing rather than a
// mix of two lines.
struct LineSlot {
    char text[256];
    std::atomic<int> length{0}; // 0 while the slot is being rewritten
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

char path[4096];
char header[2048];
int headerLength = 0;
LineSlot lineSlots[maxLines];
std::atomic<int> lineTotal{0};
std::atomic<bool> armed{false};
alignas(16) char alternateStack[64 * 1024];

void writeBytes(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        length -= std::size_t(written);
    }
}

template <std::size_t N> void writeLiteral(int fd, const char (&text)[N]) {
    writeBytes(fd, text, N - 1);
}

void writeNumber(int fd, long long value) {
    char digits[24];
    std::size_t start = sizeof digits;
    // Negates in unsigned arithmetic so the lowest long long also has a magnitude; 24 chars fit
    // its 19 digits and a sign.
    unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : value;
    do {
        digits[--start] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        digits[--start] = '-';
    writeBytes(fd, digits + start, sizeof digits - start);
}

void onFatalSignal(int signalNumber) {
    if (armed.load()) {
        // The file is truncated and created owner-only; if open fails, the signal still ends the
        // process.
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            writeBytes(fd, header, std::size_t(headerLength));
            writeLiteral(fd, "signal ");
            writeNumber(fd, signalNumber);
            timespec now{};
            ::clock_gettime(CLOCK_REALTIME, &now);
            writeLiteral(fd, "\ntime ");
            writeNumber(fd, now.tv_sec * 1000LL + now.tv_nsec / 1000000);
            writeLiteral(fd, "\n");
            const int total = lineTotal.load();
            for (int i = std::max(0, total - maxLines); i < total; ++i) {
                const LineSlot& slot = lineSlots[i % maxLines];
                writeBytes(fd, slot.text, std::size_t(slot.length.load()));
            }
            ::close(fd);
        }
    }
    // The handler was reset to the default action on entry: this ends the process as the
    // signal would have.
    ::raise(signalNumber);
}

void installSignalHandlers() {
    static bool installed = false;
    if (std::exchange(installed, true))
        return;
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr); // a stack overflow still gets its report
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    // SA_RESETHAND makes the closing raise take the default action, and SA_ONSTACK runs the
    // handler on alternateStack.
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : fatalSignals)
        sigaddset(&action.sa_mask, signalNumber); // a second fault while writing ends the process
    for (const int signalNumber : fatalSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

} // namespace

bool arm(const QByteArray& reportPath, const QByteArray& reportHeader) {
    // Disarmed while path and header are rewritten, so a signal in between writes nothing. Copying
    // size + 1 bytes takes QByteArray's terminating NUL, which open() needs.
    armed.store(false);
    if (std::size_t(reportPath.size()) >= sizeof path || std::size_t(reportHeader.size()) > sizeof header)
        return false;
    std::memcpy(path, reportPath.constData(), std::size_t(reportPath.size()) + 1);
    std::memcpy(header, reportHeader.constData(), std::size_t(reportHeader.size()));
    headerLength = int(reportHeader.size());
    installSignalHandlers();
    armed.store(true);
    return true;
}

void disarm() {
    armed.store(false);
}

QByteArray reportPath() {
    return QByteArray(path);
}

void recordLine(QByteArray line) {
    line.truncate(qsizetype(sizeof LineSlot::text) - 1);
    line.append('\n');
    const std::size_t length = std::size_t(line.size());
    const int total = lineTotal.load();
    LineSlot& slot = lineSlots[total % maxLines];
    // The order matters: length 0 first, then the text, then its length, then the count, so the
    // handler sees either no line or the whole one.
    slot.length.store(0);
    std::memcpy(slot.text, line.constData(), length);
    slot.length.store(int(length));
    lineTotal.store(total + 1);
}

} // namespace wexo::FatalSignalWriter
