#pragma once

#include "State.h"
#include "UpstreamKind.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace wexo::relay {

// The upstream a user set up once, in $XDG_CONFIG_HOME/wexo/relay.conf:
//
//   [upstream]
//   url=http://127.0.0.1:11434/v1
//   kind=chat-completions          (or: responses)
//   model=llava
//   key=keyring                    (or: env:OPENAI_API_KEY; absent: no key)
//   context=8192                   (the model's context, in tokens)
//
//   [conversations]
//   keep-days=30                   (stored questions, screenshots and answers expire after this)
//   max-size-mb=500                (and, oldest first, past this total)
//
// The key itself is never in the file: "keyring" reads it from the desktop keyring (stored with
// wexo-relay --store-key), "env:NAME" from the environment variable NAME.
struct RelayConfig {
    static constexpr int kDefaultContextTokens = 8192;
    static inline const QString kKeyringAccount = QStringLiteral("relayApiKey");

    QUrl url; // empty: no upstream configured
    UpstreamKind kind = UpstreamKind::ChatCompletions;
    QString model;
    QString keySource;
    int contextTokens = kDefaultContextTokens;
    StateLimits conversations;

    static QString defaultPath();
    // A missing file is an empty configuration; a file that cannot be read or holds bad values
    // is an error.
    static std::optional<RelayConfig> load(const QString& path, QString* error);

    // Checks url, model, key source and context; error tells what is wrong.
    bool validate(QString* error) const;
    // Reads the key from its source. No source: an empty key. Fails when the source holds none.
    std::optional<QString> apiKey(QString* error) const;
};

} // namespace wexo::relay
