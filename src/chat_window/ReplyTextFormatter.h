#pragma once

#include "StyledText.h"

#include <QList>
#include <QString>
#include <QStringView>

// The Markdown-like formatter of message text: one line at a time, fixed prefixes tested in a
// fixed order, then one scan for inline markers without nesting. Positions and counts are in
// user-perceived characters (grapheme clusters).
namespace wexo {

// Families the formatter names; the display maps them onto the embedded face and the system's
// fixed-pitch font.
inline constexpr QLatin1StringView messageFontName{"Roboto-Regular"};
inline constexpr QLatin1StringView codeFontName{"Menlo"};
inline constexpr double messageFontSize = 14;

// A message's text in "Roboto-Regular" at 14, lines joined by unstyled line feeds.
StyledText formatMessageText(const QString& text);

// One line: rule, heading, quote, task, bullet, numbered item or paragraph.
StyledText formatMarkdownLine(const QString& line, const QString& fontName, double size);

// One span of inline text: links, images, strikethrough, bold italic, bold, italics and code.
StyledText formatInlineMarkdown(QStringView text, const QString& fontName, double size, bool bold);

// The lines of a text, split at every newline character (CR LF is one character); empty
// lines are kept and an empty text has no lines.
QList<QStringView> splitMessageLines(QStringView text);

} // namespace wexo
