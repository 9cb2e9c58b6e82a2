// The relay's settings file (relay.conf). The input is the file.
// Oracles: reading is repeatable; a file that reads either validates or says why not; what was
// read, written back as the relay documents it, reads back the same. Every reading is of a file
// of its own: QSettings keeps a file it read, and its verdict on the format, for the process.

#include "FuzzCheck.h"
#include "RelayConfig.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdint>

using namespace wexo;
using relay::RelayConfig;

namespace {

QString describe(const RelayConfig& c) {
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
        .arg(c.url.toString(), relay::upstreamKindName(c.kind), c.model, c.keySource)
        .arg(c.contextTokens)
        .arg(c.conversations.maxAgeDays)
        .arg(c.conversations.maxBytes);
}

// A new file with these bytes.
QString fileWith(const QTemporaryDir& dir, QByteArrayView bytes) {
    static int files = 0;
    const QString path = dir.filePath(QStringLiteral("relay-%1.conf").arg(++files));
    QFile file(path);
    fuzz::check(file.open(QIODevice::WriteOnly), "the file can be written");
    file.write(bytes.data(), bytes.size());
    return path;
}

std::optional<RelayConfig> load(const QString& path) {
    QString error;
    auto config = RelayConfig::load(path, &error);
    fuzz::check(config || !error.isEmpty(), "a file that does not read says why");
    return config;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QTemporaryDir dir;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto config = load(fileWith(dir, bytes));
    const auto again = load(fileWith(dir, bytes));
    fuzz::check(bool(config) == bool(again), "reading is repeatable");
    if (!config)
        return 0;
    fuzz::check(describe(*config) == describe(*again), "reading is repeatable", describe(*config));
    QString error;
    fuzz::check(config->validate(&error) || !error.isEmpty(), "a configuration that is not valid says why");

    const QString written = fileWith(dir, {});
    {
        QSettings settings(written, QSettings::IniFormat);
        settings.setValue(QStringLiteral("upstream/url"), config->url.toString());
        settings.setValue(QStringLiteral("upstream/kind"), relay::upstreamKindName(config->kind));
        settings.setValue(QStringLiteral("upstream/model"), config->model);
        settings.setValue(QStringLiteral("upstream/key"), config->keySource);
        settings.setValue(QStringLiteral("upstream/context"), config->contextTokens);
        settings.setValue(QStringLiteral("conversations/keep-days"), config->conversations.maxAgeDays);
        settings.setValue(QStringLiteral("conversations/max-size-mb"),
                          config->conversations.maxBytes / (1024 * 1024));
    }
    const auto reread = load(written);
    fuzz::check(reread.has_value(), "what was read, written back, reads");
    fuzz::check(describe(*reread) == describe(*config), "what was read, written back, reads the same",
                fuzz::escaped(describe(*reread)) + QStringLiteral(" / ") + fuzz::escaped(describe(*config)));
    return 0;
}
