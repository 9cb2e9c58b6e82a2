// One request read from pieces cut anywhere: the same outcome however it is cut.

#include "HttpRequestReader.h"

#include <QTest>

using wexo::relay::HttpRequestReader;
using State = HttpRequestReader::State;

namespace {

// Everything a read is judged by; the defaulted == compares all six fields at once, so one
// comparison tells whether two cuttings of a request ended the same way.
struct Outcome {
    State state;
    int status;
    QByteArray method;
    QByteArray target;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool operator==(const Outcome&) const = default;
};

// Feeds a fresh reader the bytes up to each cut in turn, then the rest; cuts must be ascending and
// within 0..size. For "GET" with cuts {1, 1} the pieces are "G", "" and "ET", so repeated or zero
// cuts make the reader take empty pieces.
Outcome read(const QByteArray& request, const QList<qsizetype>& cuts) {
    HttpRequestReader reader;
    qsizetype from = 0;
    for (const qsizetype cut : cuts) {
        reader.feed(QByteArrayView(request).sliced(from, cut - from));
        from = cut;
    }
    reader.feed(QByteArrayView(request).sliced(from));
    return {reader.state(),  reader.rejection().status, reader.request().method,
            reader.target(), reader.request().body,     reader.request().headers};
}

// Returns exactly headBytes bytes of request line and headers, padded with 'a' in the X-Fill
// value, then the four bytes "\r\n\r\n"; headBytes must be at least the length of start, or the
// filler size goes negative.
QByteArray withHeadOf(qsizetype headBytes) {
    const QByteArray start = "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nX-Fill: ";
    return start + QByteArray(headBytes - start.size(), 'a') + "\r\n\r\n";
}

} // namespace

class HttpRequestReaderTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives a request and what reading it must end in; status 0 means no rejection.
    void outcomeDoesNotDependOnTheCuts_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<State>("state");
        QTest::addColumn<int>("status");
        QTest::newRow("get") << QByteArray("GET /a?b=c HTTP/1.1\r\nHost: h\r\n\r\n") << State::Complete << 0;
        // Content-Length 4 takes "{}\n\n" as the body, and the trailing "extra" must not stop the
        // request being Complete.
        QTest::newRow("post with a body and more after it")
            << QByteArray("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\n{}\n\nextra")
            << State::Complete << 0;
        // Nine body bytes are promised but two arrive, so the reader is still waiting for body
        // bytes.
        QTest::newRow("body not all there")
            << QByteArray("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 9\r\n\r\n{}") << State::Body << 0;
        // The head stops after the "\r" of its closing blank line, so its end is not yet seen.
        QTest::newRow("head not all there")
            << QByteArray("GET / HTTP/1.1\r\nHost: h\r\n\r") << State::Head << 0;
        QTest::newRow("bare line feeds")
            << QByteArray("GET / HTTP/1.1\nHost: h\n\n") << State::Rejected << 400;
        // One bare line feed, only where the head ends, is enough for a 400.
        QTest::newRow("bare line feed ending the head")
            << QByteArray("GET / HTTP/1.1\r\nHost: h\r\n\n") << State::Rejected << 400;
        // The same "\n" bytes that are refused in the head are taken as they are once they are
        // counted as body.
        QTest::newRow("line feeds in the body are fine")
            << QByteArray("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n\n\n") << State::Complete
            << 0;
        // The declared length alone is refused with 413; no body bytes follow it.
        QTest::newRow("body too large")
            << QByteArray("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999\r\n\r\n")
            << State::Rejected << 413;
        QTest::newRow("HTTP/2") << QByteArray("GET / HTTP/2\r\nHost: h\r\n\r\n") << State::Rejected << 505;
    }

    // Reads the whole request first and checks it against the row, then reads it in every split
    // into three pieces, with cut ≤ second and both in 0..size, empty pieces included, and
    // requires the same outcome each time. A 30-byte request gives 31·32/2 = 496 splits; a failure
    // names the two cuts.
    void outcomeDoesNotDependOnTheCuts() {
        QFETCH(QByteArray, request);
        QFETCH(State, state);
        QFETCH(int, status);
        const Outcome whole = read(request, {});
        QCOMPARE(whole.state, state);
        QCOMPARE(whole.status, status);
        for (qsizetype cut = 0; cut <= request.size(); ++cut)
            for (qsizetype second = cut; second <= request.size(); ++second)
                QVERIFY2(read(request, {cut, second}) == whole, qPrintable(u"%1 %2"_qs.arg(cut).arg(second)));
    }

    // The largest head is taken however its end arrives; one byte more is refused however it does.
    void theHeadLimitHoldsAtEveryCut_data() {
        QTest::addColumn<qsizetype>("headBytes");
        QTest::addColumn<State>("state");
        // The limit itself is accepted and one byte more is refused; both rows use the constant,
        // so they follow it if it changes.
        QTest::newRow("largest") << HttpRequestReader::kMaxHeadBytes << State::Complete;
        QTest::newRow("one byte over") << HttpRequestReader::kMaxHeadBytes + 1 << State::Rejected;
    }

    void theHeadLimitHoldsAtEveryCut() {
        QFETCH(qsizetype, headBytes);
        QFETCH(State, state);
        const QByteArray request = withHeadOf(headBytes);
        // Cuts fall only in the last 8 bytes: 4 filler bytes and the closing "\r\n\r\n". The
        // second piece runs from holding all of them down to nothing at cut == size. A refusal
        // must be 431, and an accepted head must have no status.
        for (qsizetype cut = request.size() - 8; cut <= request.size(); ++cut) {
            const Outcome outcome = read(request, {cut});
            QCOMPARE(outcome.state, state);
            QCOMPARE(outcome.status, state == State::Rejected ? 431 : 0);
        }
    }
};

QTEST_GUILESS_MAIN(HttpRequestReaderTest)
#include "HttpRequestReaderTest.moc"
