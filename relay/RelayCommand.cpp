/*
 * Runs the wexo-relay command. It parses the options and then does one of three things: stores an
 * API key, checks an upstream once, or starts the RelayServer and stays in the event loop. The
 * upstream settings come in layers: first the config file at RelayConfig::defaultPath(), then the
 * command-line options, then a one-time local model search when no URL is set. An AddressFile lets
 * one relay per user publish its URL, and a service relay exits when another one already holds it.
 * Errors found here exit with 2, --check exits with 0 or 1, and otherwise the event loop's code is
 * returned.
 */
#include "RelayCommand.h"

#include "AddressFile.h"
#include "LocalModelProbe.h"
#include "RelayConfig.h"
#include "RelayExtension.h"
#include "RelayServer.h"
#include "Upstream.h"
#include "UpstreamCheck.h"
#include "auth/TokenStore.h"
#include "core/TerminationSignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <termios.h>
#include <unistd.h>

namespace wexo::relay {

namespace {

// Returns 2 so that callers can write "return fail(...)".
int fail(const QString& message) {
    QTextStream(stderr) << "wexo-relay: " << message << '\n';
    return 2;
}

// The same prefix as fail, for notes that do not end the run.
void say(const QString& message) {
    QTextStream(stderr) << "wexo-relay: " << message << '\n';
}

// How to connect a model; searching: the relay looks for a local server with each question.
QString connectHint(bool searching) {
    // %1 sits before a closing parenthesis. The searching text ends the bracket there, while the
    // other closes it after the restart command, so both variants balance.
    return QStringLiteral(
               "To get real answers, start a local model server with a vision model (Ollama: `ollama pull "
               "qwen2.5vl` or `ollama pull llava`; or llama.cpp's `llama-server` with a vision model and its "
               "mmproj file on port 8080%1), or name a hosted OpenAI-compatible API in "
               "~/.config/wexo/relay.conf. "
               "`wexo-relay --check` tests the connection.\n\n")
        .arg(searching ? QStringLiteral("; the relay looks for it again with each question")
                       : QStringLiteral(") and restart the relay (`systemctl --user restart wexo-relay`"));
}

// Reads one line from standard input without echoing it on a terminal.
QString readSecretLine() {
    termios saved{};
    // Echo is turned off only when stdin is a terminal and its settings could be read; piped input
    // is read as is.
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        QTextStream(stderr) << "API key: " << Qt::flush;
    }
    const QString line = QTextStream(stdin).readLine().trimmed();
    if (terminal) {
        // The saved settings are restored, and a newline is printed because the Enter key was not
        // echoed.
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        QTextStream(stderr) << '\n';
    }
    return line;
}

int storeKey() {
    const QString key = readSecretLine();
    if (key.isEmpty())
        return fail(QStringLiteral("no key given on standard input"));
    saveKeychainValue(key, RelayConfig::kKeyringAccount);
    // The key is read back, so a keyring that silently dropped it counts as a failure.
    if (readKeychainValue(RelayConfig::kKeyringAccount) != key)
        return fail(QStringLiteral("the keyring did not keep the key (is a keyring running and unlocked?)"));
    say(QStringLiteral("the key is in the keyring; set key=keyring in %1").arg(RelayConfig::defaultPath()));
    return 0;
}

} // namespace

int RelayCommand::run(int argc, char* argv[], RelayExtension* extension) {
    // The application must exist before the parser processes the arguments.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("wexo-relay"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Wexo's local AI relay, with its sign-in portal and collectors, on 127.0.0.1.\n"
                       "The upstream model comes from %1; the upstream options replace it for one run.")
            .arg(RelayConfig::defaultPath()));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port on 127.0.0.1 (0: any free one)."),
                                        QStringLiteral("N"), QStringLiteral("8377"));
    const QCommandLineOption logOption(
        QStringLiteral("log"),
        QStringLiteral("Append JSON lines of received events to FILE (default: stderr)."),
        QStringLiteral("FILE"));
    const QCommandLineOption stateOption(
        QStringLiteral("state"), QStringLiteral("Keep secret, refresh tokens and conversations in DIR."),
        QStringLiteral("DIR"));
    const QCommandLineOption upstreamOption(QStringLiteral("upstream"),
                                            QStringLiteral("Model API root, e.g. http://127.0.0.1:11434/v1."),
                                            QStringLiteral("URL"));
    const QCommandLineOption kindOption(QStringLiteral("kind"),
                                        QStringLiteral("chat-completions (default) or responses."),
                                        QStringLiteral("KIND"));
    const QCommandLineOption modelOption(QStringLiteral("model"), QStringLiteral("Upstream model name."),
                                         QStringLiteral("NAME"));
    const QCommandLineOption keyOption(QStringLiteral("api-key-env"),
                                       QStringLiteral("Environment variable holding the upstream's API key."),
                                       QStringLiteral("VAR"));
    const QCommandLineOption contextOption(QStringLiteral("context"),
                                           QStringLiteral("The model's context in tokens (default 8192)."),
                                           QStringLiteral("TOKENS"));
    const QCommandLineOption findLocalOption(
        QStringLiteral("find-local"),
        QStringLiteral("Without a configured upstream, use a model server on 127.0.0.1:11434 or :8080."));
    const QCommandLineOption serviceOption(
        QStringLiteral("service"),
        QStringLiteral("Run as the user's background relay: --find-local, state and relay.log in "
                       "$XDG_STATE_HOME/wexo, port 8377 or any free one; exits at once when the user's "
                       "relay already runs."));
    const QCommandLineOption checkOption(
        QStringLiteral("check"),
        QStringLiteral("Send one tiny question upstream, print a diagnosis and exit."));
    const QCommandLineOption storeKeyOption(
        QStringLiteral("store-key"), QStringLiteral("Read an API key from standard input into the keyring."));
    parser.addOptions({portOption, logOption, stateOption, upstreamOption, kindOption, modelOption, keyOption,
                       contextOption, findLocalOption, serviceOption, checkOption, storeKeyOption});
    // Extension options are added before processing, so they are accepted rather than reported as
    // unknown.
    if (extension)
        extension->addOptions(parser);
    // QCommandLineParser::process exits by itself on --help or on an unknown option.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));
    // --store-key is handled before any port, state or address work.
    if (parser.isSet(storeKeyOption))
        return storeKey();

    bool portOk = false;
    // Range checking waits until after the service setup; "70000" parses fine here and is refused
    // when the range is checked.
    const uint port = parser.value(portOption).toUInt(&portOk);
    RelayServer::Options options;
    options.port = static_cast<quint16>(port);
    options.stateDirectory = parser.value(stateOption);
    QString logPath = parser.value(logOption);
    const bool service = parser.isSet(serviceOption);
    if (service) {
        // XDG_STATE_HOME falls back to ~/.local/state. An explicit --state or --log still wins
        // over the service defaults.
        const QString stateHome =
            qEnvironmentVariable("XDG_STATE_HOME", QDir::homePath() + QStringLiteral("/.local/state"));
        if (options.stateDirectory.isEmpty())
            options.stateDirectory = stateHome + QStringLiteral("/wexo");
        if (logPath.isEmpty())
            logPath = options.stateDirectory + QStringLiteral("/relay.log");
        if (!QDir().mkpath(options.stateDirectory))
            return fail(QStringLiteral("cannot create %1").arg(options.stateDirectory));
    }
    const bool findLocal = service || parser.isSet(findLocalOption);
    // A service falls back to any free port only when no --port was given; an explicit port must
    // be that exact port.
    options.anyPortIfTaken = service && !parser.isSet(portOption);
    if (!portOk || port > 65535)
        return fail(QStringLiteral("--port must be a number from 0 to 65535"));
    QString error;
    if (extension && !extension->readOptions(parser, options, &error))
        return fail(error);

    // One relay per user tells the app where it listens; a second service relay is not needed.
    AddressFile address(AddressFile::defaultDirectory());
    bool publish = false;
    // --check never claims the address, and without a default directory nothing is published.
    if (!parser.isSet(checkOption) && !AddressFile::defaultDirectory().isEmpty()) {
        QString running;
        publish = address.claim(&running, &error);
        // Only a service exits quietly, with 0, when another relay holds the address without an
        // error. Other runs keep serving but do not publish.
        if (!publish && service && error.isEmpty()) {
            say(QStringLiteral("already running at %1").arg(running));
            return 0;
        }
        if (!publish)
            say(error.isEmpty() ? QStringLiteral("another relay of this user runs at %1; this one does not "
                                                 "publish its address")
                                      .arg(running)
                                : error);
    }

    auto config = RelayConfig::load(RelayConfig::defaultPath(), &error);
    if (!config)
        return fail(error);
    options.stateLimits = config->conversations;
    if (parser.isSet(upstreamOption)) {
        const QUrl url(parser.value(upstreamOption), QUrl::StrictMode);
        // The configured key belongs to the configured upstream; another one gets only its own.
        if (url != config->url)
            config->keySource.clear();
        config->url = url;
    }
    if (parser.isSet(kindOption)) {
        const auto kind = upstreamKindFromName(parser.value(kindOption));
        if (!kind)
            return fail(QStringLiteral("--kind must be chat-completions or responses"));
        config->kind = *kind;
    }
    if (parser.isSet(modelOption))
        config->model = parser.value(modelOption);
    // This comes after the URL override, so a key named here applies even to a new URL.
    if (parser.isSet(keyOption))
        config->keySource = QStringLiteral("env:") + parser.value(keyOption);
    if (parser.isSet(contextOption)) {
        bool ok = false;
        config->contextTokens = parser.value(contextOption).toInt(&ok);
        if (!ok)
            return fail(QStringLiteral("--context must be a number of tokens"));
    }
    // With a search, the URL may still come from a server that is found.
    if (config->url.isEmpty() && !config->model.isEmpty() && !findLocal)
        return fail(QStringLiteral("a model needs an upstream URL (--upstream or url= in %1)")
                        .arg(RelayConfig::defaultPath()));

    QString detectionWords; // why no local model is used, when one was looked for
    // --check with nothing configured checks what --find-local would use.
    if (config->url.isEmpty() && (findLocal || parser.isSet(checkOption))) {
        // The search runs once at startup. A found server supplies URL, model and kind, and the
        // explanation is kept either way.
        const LocalModelProbe::Result local = LocalModelProbe::find(LocalModelProbe::ports());
        if (local.found) {
            say(QStringLiteral("using the model server found at %1 (model %2)")
                    .arg(local.found->baseUrl.toString(), local.found->model));
            config->url = local.found->baseUrl;
            config->model = local.found->model;
            config->kind = UpstreamKind::ChatCompletions;
        }
        detectionWords = local.explanation();
    }

    if (!config->url.isEmpty()) {
        if (!config->validate(&error))
            return fail(error);
        // The key is fetched only for a set URL; a failure to read it stops the run.
        const auto key = config->apiKey(&error);
        if (!key)
            return fail(error);
        options.upstream =
            Upstream::Settings{config->url, config->kind, config->model, *key, config->contextTokens};
    }

    if (parser.isSet(checkOption)) {
        if (!options.upstream)
            return fail(
                QStringLiteral("no upstream to check: no local model server with a vision model was found "
                               "on 127.0.0.1; configure one in %1 or give --upstream and --model. %2")
                    .arg(RelayConfig::defaultPath(), detectionWords.simplified()));
        // Upstream and UpstreamCheck live on the stack for the length of the check loop.
        Upstream upstream(*options.upstream);
        UpstreamCheck check(upstream);
        // Stays 1 unless done reports success.
        int exitCode = 1;
        QObject::connect(&check, &UpstreamCheck::done, &app, [&exitCode](bool ok, const QString& diagnosis) {
            QTextStream(stdout) << diagnosis << Qt::endl;
            exitCode = ok ? 0 : 1;
            QCoreApplication::quit();
        });
        QTextStream(stdout) << "checking " << upstream.endpoint().toString() << " with model "
                            << options.upstream->model << " ..." << Qt::endl;
        check.start();
        QCoreApplication::exec();
        return exitCode;
    }

    if (!options.upstream) {
        // The hint is printed once here, and also handed to the server for the first canned
        // answer.
        const QString hint = connectHint(findLocal);
        say(QStringLiteral("no model connected: answers are canned. ") + (detectionWords + hint).trimmed());
        // A search before each canned answer tells its own findings.
        options.hint = hint;
        // The search settings start with no URL or model, which the search fills in, and keep the
        // configured context size. Each probe request waits 1000 ms.
        if (findLocal)
            options.localSearch = Relay::LocalSearch{
                LocalModelProbe::ports(), 1000,
                Upstream::Settings{{}, UpstreamKind::ChatCompletions, {}, {}, config->contextTokens}};
    }

    // Both files live in run's scope, so they outlive the server that writes to them.
    QFile log;
    QFile console;
    bool logOpened = false;
    // With a log file, events go to that file with owner-only permissions, and stderr becomes the
    // console. Without one, the events themselves go to stderr.
    if (!logPath.isEmpty()) {
        log.setFileName(logPath);
        // Questions and answers are private.
        logOpened = log.open(QIODevice::WriteOnly | QIODevice::Append) &&
                    log.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (console.open(stderr, QIODevice::WriteOnly))
            options.console = &console;
    } else {
        logOpened = log.open(stderr, QIODevice::WriteOnly);
    }
    if (!logOpened)
        return fail(QStringLiteral("cannot open the log %1: %2").arg(logPath, log.errorString()));
    options.log = &log;

    // A termination signal quits the event loop, so exec returns and the objects in this scope are
    // destroyed in order.
    if (!wexo::quitOnTerminationSignals(app))
        return fail(QStringLiteral("cannot watch for termination signals"));

    RelayServer server(options);
    // The extension is installed before start, so its parts are in place before the first request.
    if (extension)
        extension->install(server);
    if (!server.start(&error))
        return fail(error);
    // The published URL ends in "/", the relay's route. A failed publish only warns.
    if (publish && !address.publish(QUrl(server.url().toString() + u'/'), &error))
        say(error);
    QTextStream(stdout) << "listening on " << server.url().toString() << Qt::endl;
    return QCoreApplication::exec();
}

} // namespace wexo::relay
