// Reply text: the formatter and the incremental reply document. The input is reply text whose
// NUL bytes mark where one streamed piece ends and whose byte 0x01 followed by a count N drops the
// last N UTF-16 code units of the text so far (all of them when no count follows), so that the
// text also shrinks or changes inside; neither is in the text. The bytes need not be valid
// UTF-8: a surrogate written in three bytes stands for itself, and any byte of no character for a
// lone surrogate U+DC80..U+DCFF, as a text with broken characters can hold.
// Oracles: after every piece the document updated in place shows exactly what a fresh document
// of the whole text so far shows, formatted by formatMessageText; the formatted text has one
// line feed between each two lines of the text.

#include "FuzzCheck.h"
#include "chat_window/MessageTextDocument.h"
#include "chat_window/ReplyTextFormatter.h"

#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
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

// The bytes' text, surrogates and broken characters kept as lone surrogates.
QString looseText(QByteArrayView bytes) {
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    QString text;
    for (qsizetype i = 0; i < bytes.size();) {
        const auto lead = quint8(bytes[i]);
        const int length = lead < 0x80             ? 1
                           : (lead & 0xe0) == 0xc0 ? 2
                           : (lead & 0xf0) == 0xe0 ? 3
                           : (lead & 0xf8) == 0xf0 ? 4
                                                   : 0;
        bool valid = length > 0 && i + length <= bytes.size();
        char32_t c = lead & (0xff >> (length + 1));
        for (int k = 1; valid && k < length; ++k) {
            const auto next = quint8(bytes[i + k]);
            valid = (next & 0xc0) == 0x80;
            c = c << 6 | (next & 0x3f);
        }
        if (!valid || c < smallest[length] || c > 0x10ffff) {
            text.append(QChar(char16_t(0xdc00 + lead)));
            ++i;
            continue;
        }
        if (QChar::requiresSurrogates(c)) {
            text.append(QChar(QChar::highSurrogate(c)));
            text.append(QChar(QChar::lowSurrogate(c)));
        } else {
            text.append(QChar(char16_t(c)));
        }
        i += length;
    }
    return text;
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
    QStringList steps;
    for (const QByteArray& piece : input.split('\0')) {
        for (qsizetype start = 0; start <= piece.size();) {
            qsizetype cut = piece.indexOf('\x01', start);
            const qsizetype end = cut < 0 ? piece.size() : cut;
            const QString added = looseText(QByteArrayView(piece).sliced(start, end - start));
            text += added;
            steps.append(u"+"_s + fuzz::escaped(added));
            if (cut < 0)
                break;
            const qsizetype dropped = cut + 1 < piece.size() ? quint8(piece[cut + 1]) : text.size();
            text.chop(std::min(dropped, text.size()));
            steps.append(u"-%1"_s.arg(dropped));
            start = std::min(cut + 2, piece.size());
            if (start == piece.size())
                break;
        }
        steps.append(u"|"_s);
        streamed.setMessageText(text);
        const QStringList expected = wholeDump(text);
        const QStringList actual = dump(streamed);
        fuzz::check(actual == expected, "the streamed document differs from formatting the whole text",
                    u"steps: "_s + steps.join(u' ') + u"\nstreamed:\n"_s + actual.join(u'\n') +
                        u"\nwhole:\n"_s + expected.join(u'\n'));
    }

    const QString formatted = formatMessageText(text).plainText();
    fuzz::check(formatted.count(u'\n') == lineBreaks(text),
                "the formatted text does not have one line feed per line break",
                fuzz::escaped(text) + u"\nformatted "_s + fuzz::escaped(formatted));
    return 0;
}
