#include "CrashReporter.h"

#include "core/BuildConfig.h"
#include "core/NetworkAccess.h"
#include "core/ThreadAffinity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

// Endpoint. A DSN "scheme://KEY@HOST[:PORT][/PREFIX]/PROJECT_ID" (PROJECT_ID: digits) sends
// events to "scheme://HOST[:PORT][/PREFIX]/api/PROJECT_ID/events"; KEY authenticates each
// upload in the "X-Wexo-Crash-Key" header and never appears in the URL.
//
// Event (POST, Content-Type: application/json), one JSON object:
//   {"event_id": 32 hex digits, "timestamp": ISO 8601 UTC with milliseconds,
//    "level": "error" (captured) or "fatal" (a crash),
//    "exception": {"type": e.g. "ScreenshotPromptError.networkError" or "SIGSEGV",
//                  "value": the description},
//    "breadcrumbs": [{"timestamp": ..., "level": "debug|info|warning|error|fatal",
//                     "category": text}, ...]   oldest first, at most 100,
//    "app": {"version": "0.1.0", "build": "1"},
//    "os": {"name": e.g. "Debian GNU/Linux 12 (bookworm)", "kernel": e.g. "linux 6.1.0"},
//    "user": {"id": the signed-in user's id}}   only with sendDefaultPii and a known user
// A 2xx or 4xx answer settles an event; a crash report is kept for the next start only when
// the upload failed in transport or with a 5xx answer.
//
// Crash report file, written by the fatal-signal handler as "crash-PID-STARTMS.report" in
// pendingReportFolder(), one "key value" per line:
//   version V / build B / os NAME / kernel K   (fixed when the reporter started)
//   signal N / time MS_SINCE_EPOCH / crumb MS LEVEL CATEGORY (one per breadcrumb, oldest first)

namespace wexo {

namespace {

Q_LOGGING_CATEGORY(lcCrash, "wexo.crash", QtWarningMsg)

constexpr std::array fatalSignals{SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// Everything the signal handler touches is prepared beforehand, in plain static memory.
struct CrumbSlot {
    char text[256];
    std::atomic<int> length{0}; // 0 while the slot is being rewritten
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

char reportPath[4096];
char reportHeader[2048];
int reportHeaderLength = 0;
CrumbSlot crumbSlots[CrashReporter::maxBreadcrumbs];
std::atomic<int> crumbTotal{0};
std::atomic<bool> armed{false};
alignas(16) char alternateStack[64 * 1024];

// Async-signal-safe helpers: write(2) only.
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
        const int fd = ::open(reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            writeBytes(fd, reportHeader, std::size_t(reportHeaderLength));
            writeLiteral(fd, "signal ");
            writeNumber(fd, signalNumber);
            timespec now{};
            ::clock_gettime(CLOCK_REALTIME, &now);
            writeLiteral(fd, "\ntime ");
            writeNumber(fd, now.tv_sec * 1000LL + now.tv_nsec / 1000000);
            writeLiteral(fd, "\n");
            const int total = crumbTotal.load();
            for (int i = std::max(0, total - CrashReporter::maxBreadcrumbs); i < total; ++i) {
                const CrumbSlot& slot = crumbSlots[i % CrashReporter::maxBreadcrumbs];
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
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : fatalSignals)
        sigaddset(&action.sa_mask, signalNumber); // a second fault while writing ends the process
    for (const int signalNumber : fatalSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

QString oneLine(QString text) {
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return text;
}

QString levelName(CrashReporter::Level level) {
    return QString::fromLatin1(QMetaEnum::fromType<CrashReporter::Level>().valueToKey(int(level))).toLower();
}

QString isoTime(qint64 msecsSinceEpoch) {
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::UTC).toString(Qt::ISODateWithMs);
}

QString osName() {
    return oneLine(QSysInfo::prettyProductName());
}
QString kernelName() {
    return oneLine(QSysInfo::kernelType() + u' ' + QSysInfo::kernelVersion());
}

QString signalName(int signalNumber) {
    switch (signalNumber) {
    case SIGSEGV:
        return QStringLiteral("SIGSEGV");
    case SIGABRT:
        return QStringLiteral("SIGABRT");
    case SIGBUS:
        return QStringLiteral("SIGBUS");
    case SIGFPE:
        return QStringLiteral("SIGFPE");
    case SIGILL:
        return QStringLiteral("SIGILL");
    default:
        return QStringLiteral("signal %1").arg(signalNumber);
    }
}

struct EventFields {
    QString level;
    QString type;
    QString value;
    qint64 timestamp = 0;
    QJsonArray breadcrumbs;
    QString version;
    QString build;
    QString os;
    QString kernel;
};

QJsonObject makeEvent(const EventFields& fields, bool sendDefaultPii) {
    QJsonObject event{
        {QStringLiteral("event_id"), QUuid::createUuid().toString(QUuid::Id128)},
        {QStringLiteral("timestamp"), isoTime(fields.timestamp)},
        {QStringLiteral("level"), fields.level},
        {QStringLiteral("exception"),
         QJsonObject{{QStringLiteral("type"), fields.type}, {QStringLiteral("value"), fields.value}}},
        {QStringLiteral("breadcrumbs"), fields.breadcrumbs},
        {QStringLiteral("app"),
         QJsonObject{{QStringLiteral("version"), fields.version}, {QStringLiteral("build"), fields.build}}},
        {QStringLiteral("os"),
         QJsonObject{{QStringLiteral("name"), fields.os}, {QStringLiteral("kernel"), fields.kernel}}},
    };
    if (sendDefaultPii) {
        // The id the sign-in client keeps in the settings while a user is signed in.
        if (const QString userId = QSettings(QStringLiteral("Wexo"), QStringLiteral("Wexo"))
                                       .value(QStringLiteral("userId"))
                                       .toString();
            !userId.isEmpty())
            event.insert(QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), userId}});
    }
    return event;
}

QJsonObject breadcrumbJson(qint64 timestamp, const QString& level, const QString& category) {
    return {{QStringLiteral("timestamp"), isoTime(timestamp)},
            {QStringLiteral("level"), level},
            {QStringLiteral("category"), category}};
}

// Reads a crash report file back into event fields; none when it holds no signal.
std::optional<EventFields> readReport(const QByteArray& content) {
    EventFields fields;
    fields.level = QStringLiteral("fatal");
    std::optional<int> signalNumber;
    for (const QByteArray& line : content.split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (space < 0)
            continue;
        const QByteArray key = line.left(space);
        const QString value = QString::fromUtf8(line.mid(space + 1));
        if (key == "version") {
            fields.version = value;
        } else if (key == "build") {
            fields.build = value;
        } else if (key == "os") {
            fields.os = value;
        } else if (key == "kernel") {
            fields.kernel = value;
        } else if (key == "signal") {
            bool ok = false;
            if (const int number = value.toInt(&ok); ok)
                signalNumber = number;
        } else if (key == "time") {
            fields.timestamp = value.toLongLong();
        } else if (key == "crumb") {
            const QStringList parts = value.split(u' ');
            if (parts.size() >= 3)
                fields.breadcrumbs.append(
                    breadcrumbJson(parts[0].toLongLong(), parts[1], parts.mid(2).join(u' ')));
        }
    }
    if (!signalNumber)
        return std::nullopt;
    fields.type = signalName(*signalNumber);
    fields.value = QString::fromLocal8Bit(::strsignal(*signalNumber));
    return fields;
}

void recordForSignalHandler(qint64 timestamp, CrashReporter::Level level, const QString& category) {
    QByteArray line = "crumb " + QByteArray::number(timestamp) + ' ' + levelName(level).toLatin1() + ' ' +
                      oneLine(category).toUtf8();
    line.truncate(qsizetype(sizeof CrumbSlot::text) - 1);
    line.append('\n');
    const int total = crumbTotal.load();
    CrumbSlot& slot = crumbSlots[total % CrashReporter::maxBreadcrumbs];
    slot.length.store(0);
    std::memcpy(slot.text, line.constData(), std::size_t(line.size()));
    slot.length.store(int(line.size()));
    crumbTotal.store(total + 1);
}

void prepareSignalHandlerState(const QString& folder) {
    const QByteArray path = QFile::encodeName(QStringLiteral("%1/crash-%2-%3.report")
                                                  .arg(folder)
                                                  .arg(QCoreApplication::applicationPid())
                                                  .arg(QDateTime::currentMSecsSinceEpoch()));
    const QByteArray header = "version " + oneLine(BuildConfig::version()).toUtf8() + "\nbuild " +
                              oneLine(BuildConfig::buildNumber()).toUtf8() + "\nos " + osName().toUtf8() +
                              "\nkernel " + kernelName().toUtf8() + '\n';
    armed.store(false);
    if (std::size_t(path.size()) >= sizeof reportPath || std::size_t(header.size()) > sizeof reportHeader) {
        qCWarning(lcCrash) << "Crash reports cannot be written: the cache path is too long";
        return;
    }
    std::memcpy(reportPath, path.constData(), std::size_t(path.size()) + 1);
    std::memcpy(reportHeader, header.constData(), std::size_t(header.size()));
    reportHeaderLength = int(header.size());
    installSignalHandlers();
    armed.store(true);
}

} // namespace

CrashReporter& CrashReporter::shared() {
    static auto* instance = [] {
        auto* reporter = new CrashReporter;
        reporter->moveToThread(QCoreApplication::instance()->thread());
        return reporter;
    }();
    return *instance;
}

CrashReporter::Endpoint CrashReporter::endpointForDsn(const QString& dsn) {
    const QUrl url(dsn, QUrl::StrictMode);
    if (dsn.isEmpty() || !BuildConfig::isAllowedServiceUrl(url) || url.userName().isEmpty())
        return {};
    QString path = url.path();
    if (path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString projectId = path.mid(slash + 1);
    if (slash < 0 || projectId.isEmpty() || !std::all_of(projectId.begin(), projectId.end(), [](QChar c) {
            return c.isDigit() && c.unicode() < 128;
        }))
        return {};
    QUrl endpoint;
    endpoint.setScheme(url.scheme());
    endpoint.setHost(url.host());
    endpoint.setPort(url.port());
    endpoint.setPath(path.left(slash) + QStringLiteral("/api/") + projectId + QStringLiteral("/events"));
    return {endpoint, url.userName()};
}

QString CrashReporter::pendingReportFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Wexo/crash-reports");
}

void CrashReporter::start(const QString& dsn, bool sendDefaultPii) {
    m_endpoint = endpointForDsn(dsn);
    m_sendDefaultPii = sendDefaultPii;
    if (m_endpoint.url.isEmpty()) {
        armed.store(false);
        if (!dsn.isEmpty())
            qCWarning(lcCrash) << "Crash reporting is off: the DSN is not usable";
        return;
    }
    const QString folder = pendingReportFolder();
    if (!QDir().mkpath(folder)) {
        qCWarning(lcCrash) << "Crash reports cannot be written: no folder" << folder;
        armed.store(false);
    } else {
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        prepareSignalHandlerState(folder);
    }
    sendPendingReports();
}

void CrashReporter::capture(const QString& errorType, const QString& description) {
    emit errorCaptured(errorType, description);
    runOnThreadOf(this, [this, errorType, description] {
        if (m_endpoint.url.isEmpty())
            return;
        EventFields fields{QStringLiteral("error"),
                           errorType,
                           description,
                           QDateTime::currentMSecsSinceEpoch(),
                           {},
                           BuildConfig::version(),
                           BuildConfig::buildNumber(),
                           osName(),
                           kernelName()};
        for (const Breadcrumb& crumb : std::as_const(m_breadcrumbs))
            fields.breadcrumbs.append(
                breadcrumbJson(crumb.timestamp.toMSecsSinceEpoch(), levelName(crumb.level), crumb.category));
        post(makeEvent(fields, m_sendDefaultPii));
    });
}

void CrashReporter::addBreadcrumb(Level level, const QString& category) {
    emit breadcrumbAdded(level, category);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    runOnThreadOf(this, [this, level, category, now] {
        m_breadcrumbs.append({now, level, category});
        if (m_breadcrumbs.size() > maxBreadcrumbs)
            m_breadcrumbs.removeFirst();
        recordForSignalHandler(now.toMSecsSinceEpoch(), level, category);
    });
}

void CrashReporter::sendPendingReports() {
    const QDir folder(pendingReportFolder());
    const QString ownReport = QFile::decodeName(reportPath);
    for (const QFileInfo& info : folder.entryInfoList({QStringLiteral("crash-*.report")}, QDir::Files)) {
        const QString path = info.absoluteFilePath();
        if (path == ownReport)
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const std::optional<EventFields> fields = readReport(file.readAll());
        if (!fields) {
            qCWarning(lcCrash) << "Dropping an unreadable crash report" << path;
            file.remove();
            continue;
        }
        post(makeEvent(*fields, m_sendDefaultPii), path);
    }
}

void CrashReporter::post(const QJsonObject& event, const QString& pendingReportPath) {
    QNetworkRequest request(m_endpoint.url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("X-Wexo-Crash-Key", m_endpoint.key.toUtf8());
    QNetworkReply* reply =
        NetworkAccess::shared().post(request, QJsonDocument(event).toJson(QJsonDocument::Compact));
    connect(reply, &QNetworkReply::finished, this, [reply, pendingReportPath] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool delivered = status != 0 && status < 500;
        if (status / 100 != 2)
            qCInfo(lcCrash) << "Crash event upload failed:" << status << reply->errorString();
        if (delivered && !pendingReportPath.isEmpty())
            QFile::remove(pendingReportPath);
    });
}

} // namespace wexo
