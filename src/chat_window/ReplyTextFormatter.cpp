/*
 * Turns a reply's text into styled runs, one line at a time, recognising a small subset of
 * Markdown. splitMessageLines breaks the text at newline characters and treats CRLF as a single
 * break. formatMarkdownLine chooses a block form from the line's start (rule, heading, quote, task
 * item, bullet or numbered item) and hands the remaining text to formatInlineMarkdown. That
 * function walks grapheme clusters to find links, images, strikethrough, emphasis and code. Every
 * prefix and marker test works on whole characters, so a marker followed by a combining mark does
 * not count. formatMessageText joins the formatted lines with plain line-feed runs.
 */
#include "ReplyTextFormatter.h"

#include "ui/Theme.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <array>
#include <vector>

using namespace Qt::StringLiterals;

namespace wexo {

namespace {

// Marks "no position" in SequenceIndex tables and in find results.
constexpr qsizetype none = -1;

// Only tabs and Unicode space separators count; line breaks are not trimmed, since lines arrive
// already split.
bool isTrimSpace(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Covers LF, VT, FF, CR, NEL, and the Unicode line and paragraph separators.
bool isNewline(char16_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Whether a character starts at pos. Only what follows the ASCII prefixes tested here can
// extend a character across pos, so a short window is enough.
bool isCharacterBoundary(QStringView s, qsizetype pos) {
    // The start and end of the string always count as character boundaries.
    if (pos <= 0 || pos >= s.size())
        return true;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s.first(qMin(s.size(), pos + 2)));
    finder.setPosition(pos);
    return finder.isAtBoundary();
}

// Prefix test in characters: "# " is no prefix of "# \u0301x", whose third character is " \u0301".
bool startsWithCharacters(QStringView s, QStringView prefix) {
    return s.startsWith(prefix) && isCharacterBoundary(s, prefix.size());
}

QStringView trimmed(QStringView s) {
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isTrimSpace(s[begin]))
        ++begin;
    if (begin > 0 && !isCharacterBoundary(s, begin))
        --begin; // that space carries combining marks and is not whitespace as a character
    // The end needs no boundary test: a combining mark after a space is not a trim space, so the
    // loop stops before it.
    while (end > begin && isTrimSpace(s[end - 1]))
        --end;
    return s.sliced(begin, end - begin);
}

// The text as an array of characters, each either a one-unit character (a possible marker) or not.
class Characters {
public:
    explicit Characters(QStringView text)
        : m_text(text) {
        m_starts.reserve(size_t(text.size()) + 1);
        m_starts.push_back(0);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        for (qsizetype p = finder.toNextBoundary(); p != -1; p = finder.toNextBoundary())
            m_starts.push_back(p);
    }

    qsizetype count() const { return qsizetype(m_starts.size()) - 1; }
    // The character at i when it is a single UTF-16 unit, else 0.
    char16_t unit(qsizetype i) const {
        const qsizetype start = m_starts[size_t(i)];
        // Multi-unit characters return 0, which is never a marker, so they can never match a
        // pattern.
        return m_starts[size_t(i) + 1] - start == 1 ? m_text[start].unicode() : 0;
    }
    QString slice(qsizetype from, qsizetype to) const {
        const qsizetype start = m_starts[size_t(from)];
        return m_text.sliced(start, m_starts[size_t(to)] - start).toString();
    }

private:
    QStringView m_text;
    std::vector<qsizetype> m_starts;
};

// findSequence for one pattern: the first position at or after `from` where the pattern lies
// wholly inside the text. Built once per span from the right, so every search is O(1) and a
// line full of unmatched markers stays linear.
class SequenceIndex {
public:
    // Filled from the end: m_next[p] is p where the pattern matches, otherwise m_next[p + 1]. For
    // "**" over "a**b" this gives 1, 1, none, none, none.
    SequenceIndex(const Characters& chars, std::u16string_view pattern)
        : m_next(size_t(chars.count()) + 1, none) {
        const qsizetype count = chars.count();
        const auto length = qsizetype(pattern.size());
        for (qsizetype p = count - 1; p >= 0; --p) {
            bool match = p + length <= count;
            for (qsizetype k = 0; match && k < length; ++k)
                match = chars.unit(p + k) == pattern[size_t(k)];
            m_next[size_t(p)] = match ? p : m_next[size_t(p) + 1];
        }
    }

    // from equal to count or beyond returns none, because the last table entry is a sentinel.
    qsizetype find(qsizetype from) const {
        return from < qsizetype(m_next.size()) - 1 ? m_next[size_t(from)] : none;
    }

private:
    std::vector<qsizetype> m_next;
};

// Character indices of the link text, plus the index just past the closing parenthesis.
struct Link {
    qsizetype textFrom;
    qsizetype textTo;
    qsizetype next;
};

// '!' is included only because image links start with it.
bool hasInlineMarker(QStringView text) {
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'*':
        case u'_':
        case u'`':
        case u'~':
        case u'[':
        case u'!':
            return true;
        default:
            break;
        }
    }
    return false;
}

StyledRun run(QString text, const QString& family, double size, bool bold, bool italic,
              const QColor& foreground) {
    return StyledRun{
        std::move(text), StyledFont{family, size, bold, italic}, foreground, std::nullopt, false, false};
}

} // namespace

StyledText formatInlineMarkdown(QStringView text, const QString& fontName, double size, bool bold) {
    const QColor white = Theme::white();
    const StyledRun whole = run(text.toString(), fontName, size, bold, false, white);
    if (!hasInlineMarker(text))
        return StyledText(whole);

    const Characters chars(text);
    const qsizetype count = chars.count();
    const SequenceIndex closeBracket(chars, u"]");
    const SequenceIndex closeParen(chars, u")");
    const SequenceIndex doubleTilde(chars, u"~~");
    const SequenceIndex tripleStar(chars, u"***");
    const SequenceIndex doubleStar(chars, u"**");
    const SequenceIndex star(chars, u"*");
    const SequenceIndex underscore(chars, u"_");
    const SequenceIndex backtick(chars, u"`");

    // The text after an opening bracket: "text](target)".
    const auto parseLink = [&](qsizetype start) -> std::optional<Link> {
        // ']' must be followed directly by '(' and at least one more character; the target then
        // runs to the next ')' and is not kept. For "[a](b)" starting at 1, this gives Link{1, 2,
        // 6}.
        const qsizetype k = closeBracket.find(start);
        if (k == none || k + 1 >= count || chars.unit(k + 1) != u'(' || k + 2 >= count)
            return std::nullopt;
        const qsizetype m = closeParen.find(k + 2);
        if (m == none)
            return std::nullopt;
        return Link{start, k, m + 1};
    };

    QColor linkBlue = Theme::blue();
    linkBlue.setAlphaF(0.8f);
    const auto linkRun = [&](QString linkText) {
        StyledRun r = run(std::move(linkText), fontName, size, false, false, linkBlue);
        r.underline = true;
        return r;
    };

    StyledText result;
    qsizetype i = 0;
    while (i < count) {
        const char16_t c = chars.unit(i);
        const char16_t c1 = i + 1 < count ? chars.unit(i + 1) : 0;
        const char16_t c2 = i + 2 < count ? chars.unit(i + 2) : 0;
        qsizetype j = none;
        std::optional<Link> link;
        // The tests run in this order so that the image form wins over the plain link, and three
        // stars are tried before two and before one.
        if (c == u'!' && c1 == u'[' && (link = parseLink(i + 2))) {
            result.append(linkRun(u"\U0001F5BC "_s + chars.slice(link->textFrom, link->textTo)));
            i = link->next;
        } else if (c == u'[' && (link = parseLink(i + 1))) {
            result.append(linkRun(chars.slice(link->textFrom, link->textTo)));
            i = link->next;
        } else if (c == u'~' && c1 == u'~' && (j = doubleTilde.find(i + 2)) != none) {
            StyledRun r = run(chars.slice(i + 2, j), fontName, size, false, false, Theme::white(0.5));
            r.strikethrough = true;
            result.append(std::move(r));
            i = j + 2;
        } else if (c == u'*' && c1 == u'*' && c2 == u'*' && (j = tripleStar.find(i + 3)) != none) {
            // The enclosed text goes into a single run without being scanned again, so nested
            // markers appear literally.
            result.append(run(chars.slice(i + 3, j), fontName, size, true, true, white));
            i = j + 3;
        } else if (c == u'*' && c1 == u'*' && (j = doubleStar.find(i + 2)) != none) {
            result.append(run(chars.slice(i + 2, j), fontName, size, true, false, white));
            i = j + 2;
        } else if (c == u'*' && (j = star.find(i + 1)) != none) {
            result.append(run(chars.slice(i + 1, j), fontName, size, false, true, white));
            i = j + 1;
        } else if (c == u'_' && (j = underscore.find(i + 1)) != none) {
            result.append(run(chars.slice(i + 1, j), fontName, size, false, true, white));
            i = j + 1;
        } else if (c == u'`' && (j = backtick.find(i + 1)) != none) {
            // Code runs use the code family at 90% size, with a faint white background.
            StyledRun r = run(chars.slice(i + 1, j), codeFontName, size * 0.9, false, false,
                              QColor::fromRgbF(0.9f, 0.9f, 0.5f));
            r.background = Theme::white(0.1);
            result.append(std::move(r));
            i = j + 1;
        } else {
            // An unmatched marker, or any other character, becomes a one-character run in the
            // caller's weight.
            result.append(run(chars.slice(i, i + 1), fontName, size, bold, false, white));
            ++i;
        }
    }
    return result.isEmpty() ? StyledText(whole) : result;
}

StyledText formatMarkdownLine(const QString& line, const QString& fontName, double size) {
    // The trimmed text is used for the rule and list tests; headings, quotes and numbered items
    // test the raw line, so "  # x" is not a heading while "  - x" is a bullet.
    const QStringView trimmedLine = trimmed(line);
    // Anything after "---" is ignored; the line becomes 21 rule characters at 80% size.
    if (startsWithCharacters(trimmedLine, u"---"))
        return StyledText(
            run(QString(21, QChar(0x2500)), fontName, size * 0.8, false, false, Theme::white(0.3)));

    struct Heading {
        QStringView prefix;
        double factor;
    };
    // Heading text is bold, at the base size times the factor: "## " at size 14 gives 21.
    static constexpr std::array<Heading, 6> headings{{{u"###### ", 1.05},
                                                      {u"##### ", 1.1},
                                                      {u"#### ", 1.15},
                                                      {u"### ", 1.3},
                                                      {u"## ", 1.5},
                                                      {u"# ", 1.8}}};
    for (const Heading& heading : headings) {
        if (startsWithCharacters(line, heading.prefix))
            return formatInlineMarkdown(QStringView(line).sliced(heading.prefix.size()), fontName,
                                        size * heading.factor, true);
    }

    // The bar run has no font, so it takes the document's default. The quoted text is then
    // recoloured to 70% white.
    if (startsWithCharacters(line, u"> ")) {
        StyledText rest = formatInlineMarkdown(QStringView(line).sliced(2), fontName, size, false);
        rest.setForeground(Theme::white(0.7));
        StyledText result(
            StyledRun{u"\u258E "_s, std::nullopt, Theme::white(0.3), std::nullopt, false, false});
        result.append(rest);
        return result;
    }

    // Only ASCII spaces count, and the indent is rounded down to an even width: five spaces give
    // four.
    qsizetype leadingSpaces = 0;
    while (leadingSpaces < line.size() && line[leadingSpaces] == u' ')
        ++leadingSpaces;
    if (leadingSpaces > 0 && !isCharacterBoundary(line, leadingSpaces))
        --leadingSpaces;
    const QString indent(leadingSpaces / 2 * 2, u' ');
    const auto listItem = [&](const QString& marker, const QColor& markerColour, QStringView item) {
        StyledText result(run(indent + marker, fontName, size, false, false, markerColour));
        result.append(formatInlineMarkdown(item, fontName, size, false));
        return result;
    };

    // Task items are tested before plain bullets, because "- [ ]" also starts with "- ". Only a
    // lowercase x marks a checked item.
    if (startsWithCharacters(trimmedLine, u"- [ ]") || startsWithCharacters(trimmedLine, u"* [ ]"))
        return listItem(u"\u2610 "_s, Theme::white(0.5), trimmedLine.sliced(5));
    if (startsWithCharacters(trimmedLine, u"- [x]") || startsWithCharacters(trimmedLine, u"* [x]")) {
        QColor doneGreen = Theme::green();
        doneGreen.setAlphaF(0.7f);
        StyledText result(run(indent + u"\u2611 "_s, fontName, size, false, false, doneGreen));
        StyledText item = formatInlineMarkdown(trimmedLine.sliced(5), fontName, size, false);
        item.setForeground(Theme::white(0.6));
        result.append(item);
        return result;
    }
    if (startsWithCharacters(trimmedLine, u"- ") || startsWithCharacters(trimmedLine, u"* "))
        return listItem(u"\u2022 "_s, Theme::white(0.7), trimmedLine.sliced(2));

    // Matches digits, a period and one whitespace character at the very start of the raw line, and
    // the match is shown as the marker, such as "12. ". Because of the option, \d also matches
    // non-ASCII digits.
    static const QRegularExpression numbered(QStringLiteral("^\\d+\\.\\s"),
                                             QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = numbered.match(line);
    if (match.hasMatch()) {
        StyledText result(run(match.captured(), fontName, size, false, false, Theme::white(0.7)));
        result.append(
            formatInlineMarkdown(QStringView(line).sliced(match.capturedEnd()), fontName, size, false));
        return result;
    }

    return formatInlineMarkdown(line, fontName, size, false);
}

// Empty text gives no lines, while a final break gives a trailing empty line: "a\r\nb\n" yields
// "a", "b" and "". A lone CR, or "\n\r", counts as separate breaks.
QList<QStringView> splitMessageLines(QStringView text) {
    QList<QStringView> lines;
    if (text.isEmpty())
        return lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!isNewline(c))
            continue;
        lines.append(text.sliced(start, i - start));
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    lines.append(text.sliced(start));
    return lines;
}

StyledText formatMessageText(const QString& text) {
    StyledText result;
    const QList<QStringView> lines = splitMessageLines(text);
    const QString fontName = messageFontName;
    for (qsizetype n = 0; n < lines.size(); ++n) {
        // The separating line feed is a run with no font or colours.
        if (n > 0)
            result.append(StyledRun{u"\n"_s, std::nullopt, std::nullopt, std::nullopt, false, false});
        result.append(formatMarkdownLine(lines[n].toString(), fontName, messageFontSize));
    }
    return result;
}

} // namespace wexo
