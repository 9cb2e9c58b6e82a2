// The relay's state folder. The input is the files' contents, separated by NUL bytes: the
// signing secret, refresh-tokens.json, and a stored turn conversations/resp_fuzz.json with its
// image conversations/resp_fuzz.image.
// Oracles: a folder that does not load says why; one that loads gives the stored turn whole or
// not at all, the same every time it is asked; a turn added afterwards reads back as added.

#include "FuzzCheck.h"
#include "State.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

using namespace wexo;
using relay::ConversationTurn;
using relay::State;

namespace {

void write(const QString& path, const QByteArray& contents) {
    QFile file(path);
    fuzz::check(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "a state file can be written");
    file.write(contents);
}

QString describe(const ConversationTurn& t) {
    return QStringList{t.id,     t.previousId, QString::number(t.number), t.prompt, t.image,
                       t.output, t.upstreamId}
        .join(u'|');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QList<QByteArray> parts =
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).split('\0');
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("conversations")));
    const QStringList names{QStringLiteral("secret"), QStringLiteral("refresh-tokens.json"),
                            QStringLiteral("conversations/resp_fuzz.json"),
                            QStringLiteral("conversations/resp_fuzz.image")};
    for (qsizetype i = 0; i < std::min(parts.size(), names.size()); ++i)
        write(dir.filePath(names[i]), parts[i]);

    State state(dir.path());
    QString error;
    if (!state.load(&error)) {
        fuzz::check(!error.isEmpty(), "a folder that does not load says why");
        return 0;
    }
    fuzz::check(state.secret().size() >= 32, "a loaded folder has a signing secret");
    state.userForRefreshToken(QStringLiteral("any"));

    const auto stored = state.turn(QStringLiteral("resp_fuzz"));
    const auto again = state.turn(QStringLiteral("resp_fuzz"));
    fuzz::check(bool(stored) == bool(again), "a stored turn reads the same every time");
    if (stored) {
        fuzz::check(stored->turn.id == QLatin1String("resp_fuzz"), "a stored turn is the one asked for");
        fuzz::check(describe(stored->turn) == describe(again->turn),
                    "a stored turn reads the same every time");
        fuzz::check(stored->turn.image.isEmpty(), "a stored turn comes without its image");
        const QString image = state.image(QStringLiteral("resp_fuzz"));
        fuzz::check(image == state.image(QStringLiteral("resp_fuzz")), "an image reads the same every time");
    }

    const ConversationTurn added{
        QStringLiteral("resp_added"), QStringLiteral("resp_fuzz"), 2, QStringLiteral("Question"),
        QStringLiteral("aGk="),       QStringLiteral("Answer"),    {}};
    state.addTurn(added);
    const auto read = state.turn(added.id);
    fuzz::check(read.has_value() && read->hasImage, "an added turn reads back");
    ConversationTurn withoutImage = added;
    withoutImage.image.clear();
    fuzz::check(describe(read->turn) == describe(withoutImage), "an added turn reads back as added");
    fuzz::check(state.image(added.id) == added.image, "an added turn's image reads back");
    return 0;
}
