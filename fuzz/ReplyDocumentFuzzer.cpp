// Reply text: the formatter and the incremental reply document. The input is UTF-8 reply text
// whose NUL characters mark where one streamed piece ends (they are not part of the text).
// Oracles: after every piece the document updated in place shows exactly what a fresh document
// of the whole text so far shows, formatted by formatMessageText; the formatted text has one
// line feed between each two lines of the text.

#include "FuzzCheck.h"
#include "chat_window/MessageTextDocument.h"
#include "chat_window/ReplyTextFormatter.h"

#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>

#include <cstdint>
#include <memory>

using namespace wexo;
using namespace Qt::StringLiterals;

namespace {

// Blocks and fragments with their formats: equal dumps show the same thing.
QStringList dump(const QTextDocument& document) {
    QStringList lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        lines.append(QStringLiteral("block"));
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QStringList properties;
            const QMap<int, QVariant> map = fragment.charFormat().properties();
            for (auto p = map.begin(); p != map.end(); ++p)
                properties.append(QStringLiteral("%1=%2").arg(p.key()).arg(p.value().toString()));
            lines.append(fuzz::escaped(fragment.text()) + u" | "_s + properties.join(u',') + u" | "_s +
                         fragment.charFormat().foreground().color().name(QColor::HexArgb));
        }
    }
    return lines;
}

QStringList wholeDump(const QString& text) {
    QTextDocument whole;
    whole.setDocumentMargin(0);
    QTextCursor cursor(&whole);
    insertStyledText(cursor, formatMessageText(text));
    return dump(whole);
}

bool isNewline(char16_t c) {
    return (c >= 0x0a && c <= 0x0d) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Line breaks of the text, CR LF counting as one.
qsizetype lineBreaks(const QString& text) {
    qsizetype breaks = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isNewline(text[i].unicode()))
            continue;
        ++breaks;
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
    }
    return breaks;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Lives until the process ends: Qt's own globals are gone by the time static objects die.
    new QGuiApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));

    MessageTextDocument streamed;
    QString text;
    QStringList pieces;
    for (const QByteArray& piece : input.split('\0')) {
        text += QString::fromUtf8(piece);
        pieces.append(fuzz::escaped(QString::fromUtf8(piece)));
        streamed.setMessageText(text);
        const QStringList expected = wholeDump(text);
        const QStringList actual = dump(streamed);
        fuzz::check(actual == expected, "the streamed document differs from formatting the whole text",
                    u"pieces: "_s + pieces.join(u" + ") + u"\nstreamed:\n"_s + actual.join(u'\n') +
                        u"\nwhole:\n"_s + expected.join(u'\n'));
    }

    const QString formatted = formatMessageText(text).plainText();
    fuzz::check(formatted.count(u'\n') == lineBreaks(text),
                "the formatted text does not have one line feed per line break",
                fuzz::escaped(text) + u"\nformatted "_s + fuzz::escaped(formatted));
    return 0;
}
