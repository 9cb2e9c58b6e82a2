#include "MessageTextDocument.h"

#include "ReplyTextFormatter.h"
#include "ui/Theme.h"

#include <QFontDatabase>
#include <QFontInfo>

namespace wexo {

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
    QStringList lines;
    for (QStringView line : splitMessageLines(text))
        lines.append(line.toString());

    qsizetype first = 0;
    while (first < m_lines.size() && first < lines.size() && m_lines[first] == lines[first])
        ++first;

    if (first < m_lines.size() || first < lines.size()) {
        QTextCursor cursor(this);
        cursor.beginEditBlock();
        // From the end of the last unchanged line, so its line feed goes with the lines after it.
        if (first > 0)
            cursor.setPosition(m_lineEnds[first - 1]);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        m_lineEnds.resize(first);
        const QString fontName = messageFontName;
        for (qsizetype n = first; n < lines.size(); ++n) {
            if (n > 0)
                cursor.insertText(QStringLiteral("\n"), QTextCharFormat());
            insertStyledText(cursor, formatMarkdownLine(lines[n], fontName, messageFontSize));
            m_lineEnds.append(cursor.position());
        }
        cursor.endEditBlock();
    }
    m_text = text;
    m_lines = std::move(lines);
}

} // namespace wexo
