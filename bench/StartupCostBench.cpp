// Start-up to the bar on the screen and idle resident memory of the real wexo program, signed in,
// against the anchor from the same run: a bare Qt application showing one frameless 400x38 window.
// The two are started in turn; each is timed from the spawn until its window's pixels on the X
// server are final (the first of the polled images that equals the image once it stopped changing),
// then left idle, the wakeups of its main thread counted and its resident memory read. Run inside
// scripts/session (X server, keyring):
//
//   scripts/session -- build/bench/bench/bench_startup_cost [RUNS]
#include "auth/AuthClient.h"
#include "auth/TokenStore.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QHash>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// How long a window's pixels must stay the same to count as painted for good.
constexpr auto settled = 700ms;
constexpr auto pollInterval = 1ms;
constexpr auto giveUp = 20s;
// Idle time before the idle figures are read: the start-up's deferred work has run by then.
constexpr auto idleWait = 1s;
// How long the main thread's wakeups are counted, idle, before resident memory is read.
constexpr auto idleWindow = 3s;

struct Run {
    double paintedMs = 0;
    double residentMB = 0;
    double idleWakeups = 0;
};

// A number from a /proc status file.
double statusValue(const QString& path, QByteArrayView field) {
    QFile status(path);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toDouble();
    }
    return 0;
}

double residentMB(pid_t pid) {
    return statusValue(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS:") / 1024;
}

// How often the main thread has gone to sleep: each wakeup from idle is one.
double mainThreadSleeps(pid_t pid) {
    return statusValue(QStringLiteral("/proc/%1/task/%1/status").arg(pid), "voluntary_ctxt_switches:");
}

// A hash of the window's pixels and size, none while it cannot be read.
std::optional<size_t> windowImage(xcb_connection_t* connection, xcb_window_t window) {
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (!geometry)
        return std::nullopt;
    const uint16_t width = geometry->width;
    const uint16_t height = geometry->height;
    std::free(geometry);
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width, height, ~0u),
        nullptr);
    if (!image)
        return std::nullopt;
    const QByteArrayView pixels(reinterpret_cast<const char*>(xcb_get_image_data(image)),
                                xcb_get_image_data_length(image));
    const size_t hash = qHash(pixels, size_t(width) << 16 | height);
    std::free(image);
    return hash;
}

pid_t spawn(const char* program) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program), nullptr};
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return error ? 0 : pid;
}

void stop(pid_t pid) {
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + 5s;
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
}

// Starts program and watches the first window it maps until its pixels settle.
std::optional<Run> measure(xcb_connection_t* connection, const char* program) {
    // Windows mapped before this run (a previous run's, on their way out) are not the program's.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
        std::free(event);

    const Clock::time_point start = Clock::now();
    const pid_t pid = spawn(program);
    if (!pid)
        return std::nullopt;
    std::optional<xcb_window_t> window;
    std::vector<std::pair<Clock::time_point, size_t>> samples;
    Clock::time_point lastChange = start;
    while (Clock::now() - start < giveUp) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && !window)
                window = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
            std::free(event);
        }
        if (window) {
            if (const std::optional<size_t> hash = windowImage(connection, *window)) {
                const Clock::time_point now = Clock::now();
                if (samples.empty() || samples.back().second != *hash)
                    lastChange = now;
                samples.emplace_back(now, *hash);
                if (now - lastChange > settled)
                    break;
            }
        }
        std::this_thread::sleep_for(pollInterval);
    }
    std::optional<Run> run;
    if (!samples.empty() && Clock::now() - lastChange > settled) {
        const size_t final = samples.back().second;
        const auto painted = std::find_if(samples.begin(), samples.end(),
                                          [final](const auto& sample) { return sample.second == final; });
        std::this_thread::sleep_for(idleWait);
        const double sleeps = mainThreadSleeps(pid);
        std::this_thread::sleep_for(idleWindow);
        run = Run{std::chrono::duration<double, std::milli>(painted->first - start).count(), residentMB(pid),
                  mainThreadSleeps(pid) - sleeps};
    }
    stop(pid);
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv); // for the keyring's D-Bus connection
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    // Signed in, so the bar is the window that shows. The payload carries a subject, as the
    // portal's tokens do; the signature is not checked here.
    wexo::saveKeychainValue(
        QStringLiteral("eyJhbGciOiJIUzI1NiJ9."
                       "eyJzdWIiOiJiZW5jaCIsInVzZXJJZCI6ImJlbmNoIiwiZXhwIjo0MTAyNDQ0ODAwfQ."
                       "c2lnbmF0dXJl"),
        wexo::AuthClient::accessTokenKey);
    if (!wexo::readKeychainValue(wexo::AuthClient::accessTokenKey)) {
        std::fprintf(stderr, "no usable keyring: run inside scripts/session\n");
        return 1;
    }

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "no X server: run inside scripts/session\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    const char* programs[] = {WEXO_BARE_WINDOW_PATH, WEXO_APP_PATH};
    std::vector<double> painted[2];
    std::vector<double> resident[2];
    std::vector<double> wakeups[2];
    // The first round fills the caches both share (fonts, the dynamic loader's pages) and the
    // application's first-start settings; it is reported on its own.
    for (int round = 0; round <= runs; ++round) {
        for (int which = 0; which < 2; ++which) {
            const std::optional<Run> run = measure(connection, programs[which]);
            if (!run) {
                std::fprintf(stderr, "%s showed no settled window\n", programs[which]);
                return 1;
            }
            if (round == 0) {
                std::printf("first start of %-12s %8.1f ms %8.1f MB\n", which ? "wexo" : "bare window",
                            run->paintedMs, run->residentMB);
                continue;
            }
            painted[which].push_back(run->paintedMs);
            resident[which].push_back(run->residentMB);
            wakeups[which].push_back(run->idleWakeups);
        }
    }
    xcb_disconnect(connection);

    const double paintedBare = median(painted[0]);
    const double paintedApp = median(painted[1]);
    const double residentBare = median(resident[0]);
    const double residentApp = median(resident[1]);
    std::printf("median of %d runs each, started in turn\n", runs);
    std::printf("%-34s %10s %12s %8s\n", "", "wexo", "bare window", "ratio");
    std::printf("%-34s %10.1f %12.1f %8.2f\n", "start-up to window painted (ms)", paintedApp, paintedBare,
                paintedApp / paintedBare);
    std::printf("%-34s %10.1f %12.1f %8.2f\n", "idle resident memory (MB)", residentApp, residentBare,
                residentApp / residentBare);
    const QByteArray wakeupsLabel =
        QStringLiteral("idle main-thread wakeups in %1 s").arg(idleWindow.count()).toLatin1();
    std::printf("%-34s %10.0f %12.0f\n", wakeupsLabel.constData(), median(wakeups[1]), median(wakeups[0]));
    return 0;
}
