#pragma once

#include "StyledText.h"

#include <QList>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace wexo {

// The formatted text of one message. Setting a new text formats again only the lines from the
// first one that changed, so each piece of a streamed reply costs its last lines rather than its
// whole text: the unchanged lines are found from where the old and new texts first differ, without
// splitting or comparing them again. The result is the same as formatting the whole text. Lines
// are found by where their text ends in the document, not by block: characters such as U+FDD0
// inside a line also start a block.
class MessageTextDocument : public QTextDocument {
    Q_OBJECT
public:
    explicit MessageTextDocument(QObject* parent = nullptr);

    void setMessageText(const QString& text);
    const QString& messageText() const { return m_text; }

private:
    struct Line {
        qsizetype start; // in the message text
        qsizetype length;
        qsizetype end() const { return start + length; }
    };

    QString m_text;
    QList<Line> m_lines;
    // The document position where each line's text ends, before the line feed that follows it.
    QList<int> m_lineEnds;
};

// The display attributes of a run: the formatter's families become the embedded face and the
// system's fixed-pitch font, sizes are pixels.
QTextCharFormat textCharFormat(const StyledRun& run);

// Inserts the runs at the cursor, each with its attributes.
void insertStyledText(QTextCursor& cursor, const StyledText& text);

} // namespace wexo
