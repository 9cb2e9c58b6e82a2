/*
 * Turns the INI file relay.conf into a RelayConfig and checks it. load reads the [upstream] and
 * [conversations] groups and fails only on an unreadable file or on values that are not numbers or
 * are out of range. validate then checks the upstream as a whole, and apiKey fetches the key from
 * the keyring or an environment variable. Callers load, then validate, then ask for the key.
 */
#include "RelayConfig.h"

#include "auth/TokenStore.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace wexo::relay {

namespace {

const QString kEnvPrefix = QStringLiteral("env:");

} // namespace

// The user's writable generic configuration directory with wexo/relay.conf appended; the directory
// is not created here.
QString RelayConfig::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/wexo/relay.conf");
}

std::optional<RelayConfig> RelayConfig::load(const QString& path, QString* error) {
    RelayConfig config;
    // A missing file yields the default config, whose empty url means no upstream; error is left
    // untouched.
    if (!QFileInfo::exists(path))
        return config;
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return std::nullopt;
    }
    settings.beginGroup(QStringLiteral("upstream"));
    const QString url = settings.value(QStringLiteral("url")).toString();
    if (!url.isEmpty())
        config.url = QUrl(url, QUrl::StrictMode);
    // A missing kind defaults to the name of the default kind, so it parses back to
    // ChatCompletions.
    const QString kind = settings.value(QStringLiteral("kind"), upstreamKindName(config.kind)).toString();
    config.model = settings.value(QStringLiteral("model")).toString();
    config.keySource = settings.value(QStringLiteral("key")).toString();
    bool contextOk = true;
    // A missing context gives 8192, and a value that is not a number clears contextOk. The
    // 1024-token minimum is checked in validate, not here.
    config.contextTokens = settings.value(QStringLiteral("context"), kDefaultContextTokens).toInt(&contextOk);
    // kind is checked before context, so a file wrong in both reports the kind.
    const auto parsedKind = upstreamKindFromName(kind);
    if (!parsedKind) {
        *error = QStringLiteral("%1: kind must be chat-completions or responses").arg(path);
        return std::nullopt;
    }
    config.kind = *parsedKind;
    if (!contextOk) {
        *error = QStringLiteral("%1: context must be a number of tokens").arg(path);
        return std::nullopt;
    }
    settings.endGroup();

    settings.beginGroup(QStringLiteral("conversations"));
    bool daysOk = true, sizeOk = true;
    config.conversations.maxAgeDays =
        settings.value(QStringLiteral("keep-days"), config.conversations.maxAgeDays).toLongLong(&daysOk);
    const qint64 megabytes =
        settings.value(QStringLiteral("max-size-mb"), config.conversations.maxBytes / (1024 * 1024))
            .toLongLong(&sizeOk);
    // The upper bound of 1024*1024 MB keeps the byte count computed below well inside qint64. For
    // example, max-size-mb=500 gives 524,288,000 bytes, and keep-days=0 is rejected.
    if (!daysOk || !sizeOk || config.conversations.maxAgeDays < 1 || megabytes < 1 ||
        megabytes > 1024 * 1024) {
        *error = QStringLiteral("%1: keep-days and max-size-mb must be positive numbers").arg(path);
        return std::nullopt;
    }
    config.conversations.maxBytes = megabytes * 1024 * 1024;
    return config;
}

bool RelayConfig::validate(QString* error) const {
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        *error = QStringLiteral("the upstream must be an http:// or https:// URL");
        return false;
    }
    if (!url.userInfo().isEmpty()) {
        // It would be sent and shown wherever the URL is; the key has safer places.
        *error = QStringLiteral("the upstream URL must not hold a user name or password; keep the key in the "
                                "keyring or an environment variable");
        return false;
    }
    if (model.isEmpty()) {
        *error = QStringLiteral("the upstream needs a model");
        return false;
    }
    // Accepts an empty source (no key), "keyring", or "env:" followed by at least one character;
    // "env:" on its own is rejected.
    if (!keySource.isEmpty() && keySource != QLatin1String("keyring") &&
        !(keySource.startsWith(kEnvPrefix) && keySource.size() > kEnvPrefix.size())) {
        *error = QStringLiteral("the key must be \"keyring\" or \"env:NAME\"");
        return false;
    }
    if (contextTokens < 1024) {
        *error = QStringLiteral("the context must be at least 1024 tokens");
        return false;
    }
    return true;
}

std::optional<QString> RelayConfig::apiKey(QString* error) const {
    if (keySource.isEmpty())
        return QString();
    if (keySource == QLatin1String("keyring")) {
        const auto key = readKeychainValue(kKeyringAccount);
        if (!key || key->isEmpty()) {
            *error = QStringLiteral("no API key in the keyring; store one with: wexo-relay --store-key");
            return std::nullopt;
        }
        return key;
    }
    // The source is neither empty nor keyring here, so after validate it is env:NAME, and dropping
    // the prefix leaves NAME.
    const QString variable = keySource.mid(kEnvPrefix.size());
    // A variable that is unset and one set to an empty string both fail.
    const QString key = qEnvironmentVariable(variable.toLocal8Bit().constData());
    if (key.isEmpty()) {
        *error = QStringLiteral("the environment variable %1 is not set").arg(variable);
        return std::nullopt;
    }
    return key;
}

} // namespace wexo::relay
