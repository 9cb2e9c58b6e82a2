#include "MessageTextDocument.h"

#include "ReplyTextFormatter.h"
#include "ui/Theme.h"

#include <QFontDatabase>
#include <QFontInfo>

#include <algorithm>

namespace wexo {

namespace {

qsizetype commonPrefixLength(QStringView a, QStringView b) {
    // A streamed text only grows: one block comparison.
    if (b.startsWith(a))
        return a.size();
    const auto [inA, inB] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return inA - a.begin();
}

} // namespace

QTextCharFormat textCharFormat(const StyledRun& run) {
    QTextCharFormat format;
    if (run.font) {
        // The face the system's fixed font resolves to: its name may be an alias ("monospace")
        // that a list of families with a fallback would pass over.
        static const QString fixedFamily =
            QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
        QString family = run.font->family;
        if (family == messageFontName)
            family = Theme::fontFamily();
        else if (family == codeFontName)
            family = fixedFamily;
        QFont font = Theme::font(family, run.font->size);
        font.setBold(run.font->bold);
        font.setItalic(run.font->italic);
        format.setFont(font, QTextCharFormat::FontPropertiesSpecifiedOnly);
    }
    if (run.foreground)
        format.setForeground(*run.foreground);
    if (run.background)
        format.setBackground(*run.background);
    if (run.underline)
        format.setFontUnderline(true);
    if (run.strikethrough)
        format.setFontStrikeOut(true);
    return format;
}

void insertStyledText(QTextCursor& cursor, const StyledText& text) {
    for (const StyledRun& run : text.runs())
        cursor.insertText(run.text, textCharFormat(run));
}

MessageTextDocument::MessageTextDocument(QObject* parent)
    : QTextDocument(parent) {
    setUndoRedoEnabled(false);
    setDocumentMargin(0);
    setDefaultFont(Theme::font(Theme::textSize));
}

void MessageTextDocument::setMessageText(const QString& text) {
    if (text == m_text)
        return;
    // Lines that end before the first difference are unchanged, and so is the line feed after
    // them; only the split after the last of them is recomputed.
    const qsizetype common = commonPrefixLength(m_text, text);
    const auto firstTouched = std::partition_point(
        m_lines.cbegin(), m_lines.cend(), [common](const Line& line) { return line.end() < common; });
    qsizetype first = firstTouched - m_lines.cbegin();
    qsizetype tailStart = 0;
    if (first > 0) {
        // A CR kept from the old text may have become the first half of a CRLF.
        const qsizetype end = m_lines[first - 1].end();
        tailStart = end + (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1);
    }
    QList<QStringView> tail = splitMessageLines(QStringView(text).sliced(tailStart));
    if (tail.isEmpty() && !text.isEmpty())
        tail.append(QStringView(text).sliced(tailStart)); // the empty line after a final line break
    // The line where the texts part may still read the same, now followed by a line break.
    if (first < m_lines.size() && !tail.isEmpty() && m_lines[first].start == tailStart &&
        QStringView(m_text).sliced(m_lines[first].start, m_lines[first].length) == tail.first()) {
        tail.removeFirst();
        ++first;
    }

    if (first < m_lines.size() || !tail.isEmpty()) {
        QTextCursor cursor(this);
        cursor.beginEditBlock();
        // An edit lays out again the block it starts in: the lines that changed are replaced from
        // the start of the first, after the line feed before it, so the unchanged line before
        // them is left alone. Only lines that are all new, or nothing, go after the last
        // unchanged line, with its line feed.
        bool lineFeedFirst = first > 0 && (first == m_lines.size() || tail.isEmpty());
        if (first > 0)
            cursor.setPosition(m_lineEnds[first - 1] + (lineFeedFirst ? 0 : 1));
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        m_lines.resize(first);
        m_lineEnds.resize(first);
        const QString fontName = messageFontName;
        for (QStringView line : tail) {
            if (lineFeedFirst)
                cursor.insertText(QStringLiteral("\n"), QTextCharFormat());
            lineFeedFirst = true;
            insertStyledText(cursor, formatMarkdownLine(line.toString(), fontName, messageFontSize));
            m_lines.append({line.data() - text.data(), line.size()});
            m_lineEnds.append(cursor.position());
        }
        cursor.endEditBlock();
    }
    m_text = text;
}

} // namespace wexo
