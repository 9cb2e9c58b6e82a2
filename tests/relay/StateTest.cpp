// What the relay keeps of conversations: which images stay in memory, what a restart reads back,
// and what expires.

#include "State.h"
#include "ReplayHistory.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using wexo::relay::ConversationTurn;
using wexo::relay::ReplayHistory;
using wexo::relay::State;
using wexo::relay::StateLimits;

namespace {

// A turn of the conversation "resp_1" <- "resp_2" <- ..., with an image of imageBytes bytes.
ConversationTurn turn(int number, int imageBytes = 16) {
    // The image repeats one letter chosen by number modulo 26, so neighbouring turns get different
    // images; for example, turn(3) gives 16 'd' bytes. An imageBytes of zero or less gives an
    // empty image, which makes the turn one without an image.
    const QByteArray image = imageBytes > 0 ? QByteArray(imageBytes, char('a' + number % 26)) : QByteArray();
    // Brace order follows the struct: id, previous id, the number itself, prompt, base64 image,
    // output, and an empty last member. The previous id is empty for turn 1, so that turn starts
    // the chain.
    return {QStringLiteral("resp_%1").arg(number),
            number > 1 ? QStringLiteral("resp_%1").arg(number - 1) : QString(),
            number,
            QStringLiteral("Question %1").arg(number),
            QString::fromLatin1(image.toBase64()),
            QStringLiteral("Answer %1").arg(number),
            {}};
}

// Tests pair the ".json" suffix for the turn itself with ".image" for the image that State writes
// beside it.
QString conversationFile(const QTemporaryDir& dir, const QString& id, const QString& suffix) {
    return dir.filePath(QStringLiteral("conversations/") + id + suffix);
}

// Backdates the modification time by the given days. The file must be open for setFileTime, hence
// ReadWrite. A failing QVERIFY here returns from this helper only, but the failure is still
// recorded.
void age(const QString& path, int days) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-days), QFileDevice::FileModificationTime));
}

} // namespace

class StateTest : public QObject {
    Q_OBJECT

private slots:
    // In memory, a conversation keeps only the images its next question may replay.
    void memoryKeepsOnlyTheImagesTheReplayMaySend() {
        // Built without a folder, this State is the in-memory case this test is about.
        State state;
        QString error;
        QVERIFY(state.load(&error));
        // Three turns more than the replay keeps, so exactly turns 1 to 3 must lose their images.
        const int turns = ReplayHistory::kKeptImages + 3;
        for (int n = 1; n <= turns; ++n)
            state.addTurn(turn(n));
        for (int n = 1; n <= turns; ++n) {
            // Only the newest kKeptImages turns qualify: with turns = kKeptImages + 3, turn 4 is
            // the oldest one kept.
            const bool kept = n > turns - ReplayHistory::kKeptImages;
            QCOMPARE(state.image(turn(n).id), kept ? turn(n).image : QString());
            const auto stored = state.turn(turn(n).id);
            QVERIFY(stored);
            QCOMPARE(stored->turn.prompt, turn(n).prompt); // the text stays
            // A stored turn never holds its image inline; hasImage says whether one exists, and
            // image() fetches it separately.
            QVERIFY(stored->turn.image.isEmpty());
            QCOMPARE(stored->hasImage, kept);
        }
    }

    // A restart reads the listing only; turns and images come back when asked for, also those
    // that earlier versions wrote with the image inside.
    void storedTurnsComeBackAfterARestart() {
        QTemporaryDir dir;
        QString error;
        {
            State state(dir.path());
            QVERIFY(state.load(&error));
            state.addTurn(turn(1));
            state.addTurn(turn(2, 0));
        }
        // Turn 3 never passes through State: it is written by hand as a single JSON file with the
        // image inside, the older layout the load must still accept.
        ConversationTurn earlier = turn(3);
        QFile old(conversationFile(dir, earlier.id, QStringLiteral(".json")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QJsonDocument(earlier.toJson()).toJson());
        old.close();
        // The ".image" file must exist and the JSON must not contain the image text.
        QVERIFY(QFile::exists(conversationFile(dir, turn(1).id, QStringLiteral(".image"))));
        QFile written(conversationFile(dir, turn(1).id, QStringLiteral(".json")));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(!written.readAll().contains(turn(1).image.toLatin1())); // the image is beside it

        State state(dir.path());
        QVERIFY(state.load(&error));
        // Two turns written by State plus the hand-written one.
        QCOMPARE(state.turnCount(), 3);
        for (const ConversationTurn& expected : {turn(1), turn(2, 0), earlier}) {
            const auto stored = state.turn(expected.id);
            QVERIFY(stored);
            QCOMPARE(stored->turn.previousId, expected.previousId);
            QCOMPARE(stored->turn.output, expected.output);
            QVERIFY(stored->turn.image.isEmpty());
            // turn(2, 0) has no image, so hasImage is false and image() must return an empty
            // string.
            QCOMPARE(stored->hasImage, !expected.image.isEmpty());
            QCOMPARE(state.image(expected.id), expected.image);
        }
        QVERIFY(!state.turn(QStringLiteral("resp_unknown")));
        // An id carrying a path part must not resolve to any file outside the conversations
        // folder.
        QVERIFY(!state.turn(QStringLiteral("../secret")));
    }

    void turnsExpireByAge() {
        QTemporaryDir dir;
        QString error;
        {
            State state(dir.path());
            QVERIFY(state.load(&error));
            for (int n = 1; n <= 3; ++n)
                state.addTurn(turn(n));
        }
        // Only the JSON files are backdated. Turn 1 lands past the 30-day limit and turn 2 stays
        // just inside it; turn 1's ".image" must still go with it.
        age(conversationFile(dir, turn(1).id, QStringLiteral(".json")), 31);
        age(conversationFile(dir, turn(2).id, QStringLiteral(".json")), 29);

        // The first limit is the age in days. The second is a byte limit of 1 MiB, large enough
        // that size plays no part here.
        State state(dir.path(), StateLimits{30, 1024 * 1024});
        QVERIFY(state.load(&error));
        QVERIFY(!state.turn(turn(1).id));
        QVERIFY(!QFile::exists(conversationFile(dir, turn(1).id, QStringLiteral(".json"))));
        QVERIFY(!QFile::exists(conversationFile(dir, turn(1).id, QStringLiteral(".image"))));
        QVERIFY(state.turn(turn(2).id));
        QVERIFY(state.turn(turn(3).id));
    }

    // Past the size limit the oldest turns go, files and all, until the rest fits; the newest
    // stays whatever its size.
    void turnsExpireBySizeOldestFirst() {
        QTemporaryDir dir;
        QString error;
        // Each turn carries a 3000-byte image, and the test expects exactly three turns to fit
        // under 10 KiB.
        const qint64 limit = 10 * 1024;
        State state(dir.path(), StateLimits{30, limit});
        QVERIFY(state.load(&error));
        for (int n = 1; n <= 8; ++n) {
            state.addTurn(turn(n, 3000));
            // Checked after every add, so trimming must happen inside addTurn itself, not at a
            // later load.
            QVERIFY(state.storedBytes() <= limit);
        }
        QCOMPARE(state.turnCount(), 3);
        for (int n = 1; n <= 8; ++n)
            QCOMPARE(bool(state.turn(turn(n).id)), n > 5);
        // Three turns left, with a ".json" and an ".image" file each, make six files.
        QCOMPARE(QDir(dir.filePath(QStringLiteral("conversations"))).entryList(QDir::Files).size(), 6);

        // A 20 KiB image exceeds the limit on its own: every older turn is evicted, yet turn 9
        // itself stays.
        state.addTurn(turn(9, 20 * 1024));
        QCOMPARE(state.turnCount(), 1);
        QCOMPARE(state.image(turn(9).id), turn(9, 20 * 1024).image);
    }
};

QTEST_GUILESS_MAIN(StateTest)
#include "StateTest.moc"
