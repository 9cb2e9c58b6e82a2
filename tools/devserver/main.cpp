// wexo-devserver: the account portal, AI relay and collectors on 127.0.0.1 for development
// and tests. See README.md ("wexo-devserver") for the options.

#include "DevServer.h"
#include "core/TerminationSignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

namespace {

// Prints the message to stderr with the program's prefix and returns exit status 2, which main
// returns.
int fail(const QString& message) {
    QTextStream(stderr) << "wexo-devserver: " << message << '\n';
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("wexo-devserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Local account portal, AI relay and collectors for Wexo."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port on 127.0.0.1 (0: any free one)."),
                                        QStringLiteral("N"), QStringLiteral("8377"));
    const QCommandLineOption logOption(
        QStringLiteral("log"),
        QStringLiteral("Append JSON lines of received events to FILE (default: stderr)."),
        QStringLiteral("FILE"));
    const QCommandLineOption ttlOption(QStringLiteral("token-ttl"), QStringLiteral("Access token lifetime."),
                                       QStringLiteral("SECONDS"), QStringLiteral("900"));
    const QCommandLineOption delayOption(QStringLiteral("delay-ms"),
                                         QStringLiteral("Pause between streamed lines."), QStringLiteral("N"),
                                         QStringLiteral("30"));
    const QCommandLineOption stateOption(
        QStringLiteral("state"), QStringLiteral("Keep secret, refresh tokens and conversations in DIR."),
        QStringLiteral("DIR"));
    const QCommandLineOption upstreamOption(
        QStringLiteral("upstream"),
        QStringLiteral("Chat-completions API root, e.g. http://127.0.0.1:11434/v1."), QStringLiteral("URL"));
    const QCommandLineOption modelOption(
        QStringLiteral("model"), QStringLiteral("Model name for --upstream."), QStringLiteral("NAME"));
    const QCommandLineOption keyOption(QStringLiteral("api-key-env"),
                                       QStringLiteral("Environment variable holding the upstream's API key."),
                                       QStringLiteral("VAR"));
    parser.addOptions(
        {portOption, logOption, ttlOption, delayOption, stateOption, upstreamOption, modelOption, keyOption});
    // process itself handles --help and stops the program on unknown options; positional arguments
    // are refused here.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));

    // All three numbers are parsed before any is checked. The range check uses the unsigned value,
    // so 70000 is refused even though the cast to quint16 has already wrapped it.
    bool portOk = false, ttlOk = false, delayOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    wexo::devserver::DevServer::Options options;
    options.port = static_cast<quint16>(port);
    options.tokenTtlSeconds = parser.value(ttlOption).toLongLong(&ttlOk);
    options.delayMs = parser.value(delayOption).toInt(&delayOk);
    options.stateDirectory = parser.value(stateOption);
    if (!portOk || port > 65535)
        return fail(QStringLiteral("--port must be a number from 0 to 65535"));
    // The token lifetime must be above zero, while a delay of 0 is accepted and means no pause
    // between streamed lines.
    if (!ttlOk || options.tokenTtlSeconds <= 0)
        return fail(QStringLiteral("--token-ttl must be a positive number of seconds"));
    if (!delayOk || options.delayMs < 0)
        return fail(QStringLiteral("--delay-ms must be a number of milliseconds"));

    if (parser.isSet(upstreamOption)) {
        // In StrictMode a malformed URL is invalid instead of being tolerated; the URL must also
        // name a host and use http or https.
        options.upstreamUrl = QUrl(parser.value(upstreamOption), QUrl::StrictMode);
        options.upstreamModel = parser.value(modelOption);
        const QString scheme = options.upstreamUrl.scheme();
        if (!options.upstreamUrl.isValid() || options.upstreamUrl.host().isEmpty() ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            return fail(QStringLiteral("--upstream must be an http:// or https:// URL"));
        if (options.upstreamModel.isEmpty())
            return fail(QStringLiteral("--upstream needs --model"));
        // Only the variable's name appears on the command line. The key itself is read from the
        // environment, and an unset or empty variable stops the program.
        if (parser.isSet(keyOption)) {
            const QString variable = parser.value(keyOption);
            options.upstreamApiKey = qEnvironmentVariable(variable.toLocal8Bit().constData());
            if (options.upstreamApiKey.isEmpty())
                return fail(QStringLiteral("the environment variable %1 is not set").arg(variable));
        }
    } else if (parser.isSet(modelOption) || parser.isSet(keyOption)) {
        // A model or key option without --upstream is refused, not silently ignored.
        return fail(QStringLiteral("--model and --api-key-env only go with --upstream"));
    }

    // Declared before the server, the log outlives it; the server only gets a pointer to it
    // through options.log.
    QFile log;
    bool logOpened = false;
    if (parser.isSet(logOption)) {
        log.setFileName(parser.value(logOption));
        logOpened = log.open(QIODevice::WriteOnly | QIODevice::Append);
    } else {
        // Without --log, the QFile wraps stderr, so events go to the same stream as error
        // messages.
        logOpened = log.open(stderr, QIODevice::WriteOnly);
    }
    if (!logOpened)
        return fail(
            QStringLiteral("cannot open the log %1: %2").arg(parser.value(logOption), log.errorString()));
    options.log = &log;

    // A failure to watch for termination signals stops the program before the server is started.
    if (!wexo::quitOnTerminationSignals(app))
        return fail(QStringLiteral("cannot watch for termination signals"));

    wexo::devserver::DevServer server(options);
    QString error;
    // When start fails, its error text becomes the message and the program exits with status 2.
    if (!server.start(&error))
        return fail(error);
    // endl flushes stdout, so a process that launched the server can read this line at once.
    QTextStream(stdout) << "listening on " << server.url().toString() << Qt::endl;
    return QCoreApplication::exec();
}
