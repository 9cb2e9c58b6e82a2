/*
 * Checks the reply formatter that turns chat Markdown into styled runs. Each run becomes a
 * one-line description, and tests compare lists of those strings. Data rows cover whole messages
 * and their line breaks, then single lines with block syntax and inline spans. A seeded random
 * test requires the inline formatter to equal a simple reference written in this file, run for
 * run. Colours print as theme names where they match, so a failing comparison reads as names, not
 * hex.
 */
#include "chat_window/ReplyTextFormatter.h"
#include "ui/Theme.h"

#include <QRandomGenerator>
#include <QTest>
#include <QTextBoundaryFinder>

using namespace wexo;
using namespace Qt::StringLiterals;

namespace {

QString colourName(const std::optional<QColor>& colour) {
    if (!colour)
        return u"-"_s;
    for (double opacity : {1.0, 0.7, 0.6, 0.5, 0.3, 0.1}) {
        if (*colour == Theme::white(opacity))
            return opacity == 1.0 ? u"white"_s : u"white@%1"_s.arg(opacity);
    }
    QColor blue = Theme::blue();
    blue.setAlphaF(0.8f);
    QColor green = Theme::green();
    green.setAlphaF(0.7f);
    if (*colour == blue)
        return u"blue@0.8"_s;
    if (*colour == green)
        return u"green@0.7"_s;
    if (*colour == QColor::fromRgbF(0.9f, 0.9f, 0.5f))
        return u"yellow"_s;
    return colour->name(QColor::HexArgb);
}

// One line per run: "text" font fg bg and flags, e.g. `"Steps" Roboto-Regular 21 bold fg=white`.
QStringList describe(const StyledText& text) {
    // Fields print in a fixed order (font, fg, bg, underline, strike), so expected strings must
    // follow it. A run without a font prints only its quoted text and colours, as the quote bar
    // and line breaks do.
    QStringList lines;
    for (const StyledRun& run : text.runs()) {
        QString line = u"\"%1\""_s.arg(run.text);
        if (run.font) {
            // The size prints in QString::number's shortest form, so 14 prints as "14" and 14 *
            // 0.9 as "12.6".
            line += u" %1 %2"_s.arg(run.font->family, QString::number(run.font->size));
            if (run.font->bold)
                line += u" bold"_s;
            if (run.font->italic)
                line += u" italic"_s;
        }
        if (run.foreground)
            line += u" fg="_s + colourName(run.foreground);
        if (run.background)
            line += u" bg="_s + colourName(run.background);
        if (run.underline)
            line += u" underline"_s;
        if (run.strikethrough)
            line += u" strike"_s;
        lines.append(line);
    }
    return lines;
}

// Chat font family used in every expected run.
const QString R = u"Roboto-Regular"_s;
// The text a rule run carries: 21 copies of one character, whatever number of dashes the input
// had.
const QString rule = QString(21, QChar(0x2500));

// Shorthands for expected runs of the chat font at 14.
QString plain(const QString& text) {
    return u"\"%1\" %2 14 fg=white"_s.arg(text, R);
}
QString marker(const QString& text, const QString& colour) {
    return u"\"%1\" %2 14 fg=%3"_s.arg(text, R, colour);
}
QString link(const QString& text) {
    return u"\"%1\" %2 14 fg=blue@0.8 underline"_s.arg(text, R);
}
// A line break is its own run with no font or colour, printed as a quoted newline.
const QString lineFeed = u"\"\n\""_s;

// A straightforward inline formatter: the text as a list of characters, linear searches from
// each position. The formatter must give exactly its output.
StyledText referenceInline(QStringView text, const QString& fontName, double size, bool bold) {
    // Splits the text into grapheme clusters, so a marker followed by a combining mark or an emoji
    // modifier forms one unit. Such a unit never equals a plain marker: "*" plus U+0301 is not
    // "*".
    QStringList chars;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype previous = 0;
    for (qsizetype p = finder.toNextBoundary(); p != -1; p = finder.toNextBoundary()) {
        chars.append(text.sliced(previous, p - previous).toString());
        previous = p;
    }
    const qsizetype count = chars.size();
    // Returns the first index at or after from where the pattern's graphemes appear in order, or
    // -1. A start at or past the end gives -1 at once.
    const auto findSequence = [&](const QStringList& pattern, qsizetype from) -> qsizetype {
        if (from >= count)
            return -1;
        for (qsizetype j = from; j + pattern.size() <= count; ++j) {
            if (chars.mid(j, pattern.size()) == pattern)
                return j;
        }
        return -1;
    };
    // Concatenates the graphemes in [a, b); equal bounds give an empty string.
    const auto join = [&](qsizetype a, qsizetype b) { return chars.mid(a, b - a).join(QString()); };
    // Reads "text](target)" from just after the opening bracket. The first "]" ends the text, "("
    // must follow it directly with at least one grapheme after, and the first ")" from there
    // closes the target. The target is dropped and next points past ")"; for "[a[b](c)" the text
    // is "a[b".
    const auto parseLink = [&](qsizetype start, QString* linkText, qsizetype* next) {
        const qsizetype k = findSequence({u"]"_s}, start);
        if (k < 0 || k + 1 >= count || chars[k + 1] != u"("_s || k + 2 >= count)
            return false;
        const qsizetype m = findSequence({u")"_s}, k + 2);
        if (m < 0)
            return false;
        *linkText = join(start, k);
        *next = m + 1;
        return true;
    };
    // Builds a run with a font and a foreground only; callers set underline, strike or background
    // afterwards.
    const auto styled = [&](const QString& t, const QString& family, double s, bool b, bool i, QColor fg) {
        return StyledRun{t, StyledFont{family, s, b, i}, fg, std::nullopt, false, false};
    };
    const QColor white = Theme::white();
    QColor blue = Theme::blue();
    blue.setAlphaF(0.8f);

    StyledText result;
    qsizetype i = 0;
    // Alternatives are tried in a fixed order: image, link, strike, bold italic, bold, italic,
    // code, and otherwise one plain grapheme in the given boldness. Each span closes at the first
    // matching marker after it, so spans never nest and inner markers are not styled.
    while (i < count) {
        QString linkText;
        qsizetype next = 0;
        qsizetype j = -1;
        // An image needs "![" followed by a full link; it shows as the picture symbol, a space and
        // the link text.
        if (chars[i] == u"!"_s && i + 1 < count && chars[i + 1] == u"["_s &&
            parseLink(i + 2, &linkText, &next)) {
            StyledRun r = styled(u"\U0001F5BC "_s + linkText, fontName, size, false, false, blue);
            r.underline = true;
            result.append(r);
            i = next;
        } else if (chars[i] == u"["_s && parseLink(i + 1, &linkText, &next)) {
            StyledRun r = styled(linkText, fontName, size, false, false, blue);
            r.underline = true;
            result.append(r);
            i = next;
        } else if (i + 1 < count && chars[i] == u"~"_s && chars[i + 1] == u"~"_s &&
                   (j = findSequence({u"~"_s, u"~"_s}, i + 2)) >= 0) {
            StyledRun r = styled(join(i + 2, j), fontName, size, false, false, Theme::white(0.5));
            r.strikethrough = true;
            result.append(r);
            i = j + 2;
        } else if (i + 2 < count && join(i, i + 3) == u"***"_s &&
                   (j = findSequence({u"*"_s, u"*"_s, u"*"_s}, i + 3)) >= 0) {
            result.append(styled(join(i + 3, j), fontName, size, true, true, white));
            i = j + 3;
        } else if (i + 1 < count && join(i, i + 2) == u"**"_s &&
                   (j = findSequence({u"*"_s, u"*"_s}, i + 2)) >= 0) {
            result.append(styled(join(i + 2, j), fontName, size, true, false, white));
            i = j + 2;
        } else if ((chars[i] == u"*"_s || chars[i] == u"_"_s) && (j = findSequence({chars[i]}, i + 1)) >= 0) {
            result.append(styled(join(i + 1, j), fontName, size, false, true, white));
            i = j + 1;
        } else if (chars[i] == u"`"_s && (j = findSequence({u"`"_s}, i + 1)) >= 0) {
            StyledRun r = styled(join(i + 1, j), u"Menlo"_s, size * 0.9, false, false,
                                 QColor::fromRgbF(0.9f, 0.9f, 0.5f));
            r.background = Theme::white(0.1);
            result.append(r);
            i = j + 1;
        } else {
            result.append(styled(chars[i], fontName, size, bold, false, white));
            ++i;
        }
    }
    // When nothing was appended, the input becomes one plain run, so even an empty input yields a
    // run.
    if (result.isEmpty())
        return StyledText(styled(text.toString(), fontName, size, bold, false, white));
    return result;
}

QString randomText(QRandomGenerator& random, int maxLength) {
    // Mixes every marker with spaces, a tab, a no-break space, a combining mark, an emoji and an
    // emoji modifier, so graphemes span several code units. "**" is one entry so doubled stars
    // come up often.
    static const QStringList alphabet{
        u"*"_s, u"_"_s, u"`"_s,      u"~"_s,          u"["_s,          u"]"_s,  u"("_s,      u")"_s,
        u"!"_s, u" "_s, u"a"_s,      u"b"_s,          u"#"_s,          u"-"_s,  u">"_s,      u"1"_s,
        u"."_s, u"x"_s, u"\u0301"_s, u"\U0001F44D"_s, u"\U0001F3FD"_s, u"\t"_s, u"\u00A0"_s, u"**"_s};
    // bounded(maxLength + 1) gives 0 to maxLength entries inclusive, so empty strings are tested
    // too.
    const int length = random.bounded(maxLength + 1);
    QString text;
    for (int n = 0; n < length; ++n)
        text += alphabet[random.bounded(int(alphabet.size()))];
    return text;
}

} // namespace

class ReplyTextFormatterTest : public QObject {
    Q_OBJECT

private slots:
    // Whole messages: each line is formatted on its own, with line-break runs between lines.
    void formatsMessages_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("runs");

        QTest::newRow("worked example") << u"## Steps\n1. Open **Settings**\n- [x] done\n---"_s
                                        << QStringList{u"\"Steps\" %1 21 bold fg=white"_s.arg(R),
                                                       lineFeed,
                                                       marker(u"1. "_s, u"white@0.7"_s),
                                                       plain(u"Open "_s),
                                                       u"\"Settings\" %1 14 bold fg=white"_s.arg(R),
                                                       lineFeed,
                                                       marker(u"\u2611 "_s, u"green@0.7"_s),
                                                       u"\" done\" %1 14 fg=white@0.6"_s.arg(R),
                                                       lineFeed,
                                                       u"\"%1\" %2 11.2 fg=white@0.3"_s.arg(rule, R)};

        // Unlike a single line, an empty message has no runs at all.
        QTest::newRow("empty text") << QString() << QStringList{};
        // Consecutive breaks merge into one run, so "a\n\nb" has a "\n\n" run.
        QTest::newRow("empty line between")
            << u"a\n\nb"_s << QStringList{plain(u"a"_s), u"\"\n\n\""_s, plain(u"b"_s)};
        // CR LF counts as one break, not two.
        QTest::newRow("CR LF is one line break")
            << u"a\r\nb"_s << QStringList{plain(u"a"_s), lineFeed, plain(u"b"_s)};
        // A lone CR and NEL are breaks too, so CR LF then CR gives a two-break run.
        QTest::newRow("CR, LF and NEL")
            << u"a\r\n\rb\u0085c"_s
            << QStringList{plain(u"a"_s), u"\"\n\n\""_s, plain(u"b"_s), lineFeed, plain(u"c"_s)};
        // U+2028, U+2029, vertical tab and form feed each become a plain "\n".
        QTest::newRow("line and paragraph separators")
            << u"a\u2028b\u2029c\u000Bd\u000Ce"_s
            << QStringList{plain(u"a"_s), lineFeed,      plain(u"b"_s), lineFeed,     plain(u"c"_s),
                           lineFeed,      plain(u"d"_s), lineFeed,      plain(u"e"_s)};
    }

    // formatMessageText takes only the text, and the expectations show it uses the chat font at
    // 14.
    void formatsMessages() {
        QFETCH(QString, text);
        QFETCH(QStringList, runs);
        QCOMPARE(describe(formatMessageText(text)), runs);
    }

    void formatsLines_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("runs");
        const QString ruleRun = u"\"%1\" %2 11.2 fg=white@0.3"_s.arg(rule, R);
        const auto heading = [](const QString& text, const QString& size) {
            return u"\"%1\" %2 %3 bold fg=white"_s.arg(text, R, size);
        };

        // Rules
        QTest::newRow("rule") << u"---"_s << QStringList{ruleRun};
        QTest::newRow("long rule") << u"-----"_s << QStringList{ruleRun};
        QTest::newRow("padded rule") << u"  ---  "_s << QStringList{ruleRun};
        // Any text after the dashes is dropped.
        QTest::newRow("rule drops notes") << u"--- notes"_s << QStringList{ruleRun};
        // Leading tabs, no-break spaces and U+3000 are trimmed before the dashes are counted.
        QTest::newRow("tab and no-break spaces trimmed") << u"\t\u00A0\u3000---"_s << QStringList{ruleRun};
        QTest::newRow("two dashes") << u"--"_s << QStringList{plain(u"--"_s)};
        // A dash carrying a combining mark is not a dash, so three marks are never reached.
        QTest::newRow("third dash with combining mark")
            << u"--\u0301-"_s << QStringList{plain(u"--\u0301-"_s)};

        // Headings
        QTest::newRow("h1") << u"# Title"_s << QStringList{heading(u"Title"_s, u"25.2"_s)};
        QTest::newRow("h2") << u"## Title"_s << QStringList{heading(u"Title"_s, u"21"_s)};
        QTest::newRow("h3") << u"### Title"_s << QStringList{heading(u"Title"_s, u"18.2"_s)};
        QTest::newRow("h4") << u"#### Title"_s << QStringList{heading(u"Title"_s, u"16.1"_s)};
        QTest::newRow("h5") << u"##### Title"_s << QStringList{heading(u"Title"_s, u"15.4"_s)};
        QTest::newRow("h6") << u"###### Title"_s << QStringList{heading(u"Title"_s, u"14.7"_s)};
        // A heading needs its hashes at the very start followed by a space, and at most six of
        // them.
        QTest::newRow("no space after hash") << u"#Title"_s << QStringList{plain(u"#Title"_s)};
        QTest::newRow("leading space") << u" # Title"_s << QStringList{plain(u" # Title"_s)};
        QTest::newRow("seven hashes") << u"####### x"_s << QStringList{plain(u"####### x"_s)};
        // A link inside a heading keeps the heading size but is not bold.
        QTest::newRow("heading link is not bold")
            << u"# See [docs](x)"_s
            << QStringList{heading(u"See "_s, u"25.2"_s), u"\"docs\" %1 25.2 fg=blue@0.8 underline"_s.arg(R)};
        // The space after the hashes carries a mark, so it is not a space and the line stays
        // plain.
        QTest::newRow("heading space carrying a mark")
            << u"# \u0301x"_s << QStringList{plain(u"# \u0301x"_s)};

        // Quotes
        QTest::newRow("quote") << u"> quoted **bold**"_s
                               << QStringList{u"\"\u258E \" fg=white@0.3"_s,
                                              u"\"quoted \" %1 14 fg=white@0.7"_s.arg(R),
                                              u"\"bold\" %1 14 bold fg=white@0.7"_s.arg(R)};
        QTest::newRow("quote keeps code background")
            << u"> `x`"_s
            << QStringList{u"\"\u258E \" fg=white@0.3"_s, u"\"x\" Menlo 12.6 fg=white@0.7 bg=white@0.1"_s};
        // An indented ">" is not a quote.
        QTest::newRow("indented quote") << u"  > quote"_s << QStringList{plain(u"  > quote"_s)};

        // Tasks
        QTest::newRow("open task") << u"- [ ] buy milk"_s
                                   << QStringList{marker(u"\u2610 "_s, u"white@0.5"_s),
                                                  plain(u" buy milk"_s)};
        // The text after the box keeps whatever space followed the bracket, or none.
        QTest::newRow("open task with star")
            << u"* [ ]x"_s << QStringList{marker(u"\u2610 "_s, u"white@0.5"_s), plain(u"x"_s)};
        QTest::newRow("done task") << u"- [x] done"_s
                                   << QStringList{marker(u"\u2611 "_s, u"green@0.7"_s),
                                                  u"\" done\" %1 14 fg=white@0.6"_s.arg(R)};
        // Indentation before a task stays in its marker, and inline bold still applies inside the
        // dimmed done text.
        QTest::newRow("done task keeps bold")
            << u"  * [x] **a**"_s
            << QStringList{marker(u"  \u2611 "_s, u"green@0.7"_s), u"\" \" %1 14 fg=white@0.6"_s.arg(R),
                           u"\"a\" %1 14 bold fg=white@0.6"_s.arg(R)};
        // Only a lowercase x marks a task done; "[X]" falls back to a bullet and stays in the
        // text.
        QTest::newRow("capital X is a bullet")
            << u"- [X] done"_s << QStringList{marker(u"\u2022 "_s, u"white@0.7"_s), plain(u"[X] done"_s)};

        // Bullets and indentation
        for (int spaces = 0; spaces <= 5; ++spaces) {
            // Leading spaces are kept in pairs, as spaces / 2 * 2 computes: 3 spaces keep 2 and 5
            // keep 4.
            QTest::addRow("bullet after %d spaces", spaces)
                << QString(spaces, u' ') + u"- nested"_s
                << QStringList{marker(QString(spaces / 2 * 2, u' ') + u"\u2022 "_s, u"white@0.7"_s),
                               plain(u"nested"_s)};
        }
        QTest::newRow("star bullet") << u"* item"_s
                                     << QStringList{marker(u"\u2022 "_s, u"white@0.7"_s), plain(u"item"_s)};
        // Counting stops at the tab, and the one space before it rounds down to no indent.
        QTest::newRow("tab ends the indent count")
            << u" \t - x"_s << QStringList{marker(u"\u2022 "_s, u"white@0.7"_s), plain(u"x"_s)};
        QTest::newRow("dash without space") << u"-x"_s << QStringList{plain(u"-x"_s)};

        // Numbered items
        QTest::newRow("numbered") << u"1. first"_s
                                  << QStringList{marker(u"1. "_s, u"white@0.7"_s), plain(u"first"_s)};
        // The separator after the dot, tab or space, stays part of the marker.
        QTest::newRow("two digits, tab")
            << u"12.\tx"_s << QStringList{marker(u"12.\t"_s, u"white@0.7"_s), plain(u"x"_s)};
        // Any decimal digit counts, not only ASCII.
        QTest::newRow("other decimal digits")
            << u"\u0661\u0662. x"_s
            << QStringList{marker(u"\u0661\u0662. "_s, u"white@0.7"_s), plain(u"x"_s)};
        // A dot not followed by a space or tab does not start an item.
        QTest::newRow("decimal number") << u"1.5 kg"_s << QStringList{plain(u"1.5 kg"_s)};
        // Unlike bullets, numbered items must start the line.
        QTest::newRow("indented numbered") << u"  2. second"_s << QStringList{plain(u"  2. second"_s)};

        // Links and images
        QTest::newRow("link and image")
            << u"see [docs](x) and ![chart](y)"_s
            << QStringList{plain(u"see "_s), link(u"docs"_s), plain(u" and "_s), link(u"\U0001F5BC chart"_s)};
        // The target must follow "]" directly.
        QTest::newRow("space before target") << u"[docs] (x)"_s << QStringList{plain(u"[docs] (x)"_s)};
        QTest::newRow("unclosed target") << u"[docs](x"_s << QStringList{plain(u"[docs](x"_s)};
        QTest::newRow("nothing after paren") << u"[docs]("_s << QStringList{plain(u"[docs]("_s)};
        QTest::newRow("empty target") << u"[a]()"_s << QStringList{link(u"a"_s)};
        // Link text ends at the first "]", so an inner "[" stays in the text.
        QTest::newRow("first closing bracket only") << u"[a[b](c)"_s << QStringList{link(u"a[b"_s)};
        QTest::newRow("bang without link") << u"Hello! ![x]"_s << QStringList{plain(u"Hello! ![x]"_s)};

        // Inline spans
        QTest::newRow("strike") << u"~~old~~ new"_s
                                << QStringList{u"\"old\" %1 14 fg=white@0.5 strike"_s.arg(R),
                                               plain(u" new"_s)};
        // Three stars on each side give one run that is both bold and italic.
        QTest::newRow("bold italic") << u"***both***"_s
                                     << QStringList{u"\"both\" %1 14 bold italic fg=white"_s.arg(R)};
        QTest::newRow("bold") << u"a **b** c"_s
                              << QStringList{plain(u"a "_s), u"\"b\" %1 14 bold fg=white"_s.arg(R),
                                             plain(u" c"_s)};
        QTest::newRow("italics") << u"*a* _b_"_s
                                 << QStringList{u"\"a\" %1 14 italic fg=white"_s.arg(R), plain(u" "_s),
                                                u"\"b\" %1 14 italic fg=white"_s.arg(R)};
        // Traced left to right, each star closes at the next one, giving the italic pieces "a ",
        // "b" and " c"; the row expects them as one italic run.
        QTest::newRow("no nesting") << u"*a **b** c*"_s
                                    << QStringList{u"\"a b c\" %1 14 italic fg=white"_s.arg(R)};
        QTest::newRow("code") << u"use `ls -la` now"_s
                              << QStringList{plain(u"use "_s),
                                             u"\"ls -la\" Menlo 12.6 fg=yellow bg=white@0.1"_s,
                                             plain(u" now"_s)};
        // The first star closes at the second, an empty italic span, so only "b" remains.
        QTest::newRow("open bold") << u"**b"_s << QStringList{plain(u"b"_s)};
        // Both stars form an empty span, so nothing would show and the line falls back to its
        // plain text.
        QTest::newRow("markers only") << u"**"_s << QStringList{plain(u"**"_s)};
        // An unclosed backtick stays as text.
        QTest::newRow("lone backtick") << u"a ` b"_s << QStringList{plain(u"a ` b"_s)};
        QTest::newRow("per-character path looks like the fast path")
            << u"Hello!"_s << QStringList{plain(u"Hello!"_s)};

        // Characters, not code units
        QTest::newRow("star with combining mark is no marker")
            << u"*\u0301x*"_s << QStringList{plain(u"*\u0301x*"_s)};
        // The keycap sequence is one grapheme, so only the later "*a*" is italic.
        QTest::newRow("keycap star is no marker")
            << u"*\uFE0F\u20E3 *a*"_s
            << QStringList{plain(u"*\uFE0F\u20E3 "_s), u"\"a\" %1 14 italic fg=white"_s.arg(R)};
        QTest::newRow("emoji link text")
            << u"[\U0001F44D\U0001F3FD](x)"_s << QStringList{link(u"\U0001F44D\U0001F3FD"_s)};
        QTest::newRow("combined bracket is no task")
            << u"- [ ]\u0301 x"_s
            << QStringList{marker(u"\u2022 "_s, u"white@0.7"_s), plain(u"[ ]\u0301 x"_s)};
        // A space carrying a mark ends the indent, so the dash is not a bullet.
        QTest::newRow("space with mark does not indent")
            << u"  \u0301- x"_s << QStringList{plain(u"  \u0301- x"_s)};
    }

    void formatsLines() {
        QFETCH(QString, line);
        QFETCH(QStringList, runs);
        // Lines are formatted in the chat font at 14, matching the shorthands above.
        QCOMPARE(describe(formatMarkdownLine(line, R, 14)), runs);
    }

    // Code in a level-two heading scales from the given size: 20 * 1.5 = 30, times 0.9 gives 27.
    // The family passed in is replaced by Menlo.
    void headingSizeFollowsTheGivenSize() {
        const StyledText text = formatMarkdownLine(u"## `c`"_s, u"Other"_s, 20);
        QCOMPARE(describe(text), QStringList{u"\"c\" Menlo 27 fg=yellow bg=white@0.1"_s});
    }

    // The formatter searches closing markers through precomputed indexes; over many generated
    // spans it must give exactly what the plain left-to-right search gives.
    void inlineMatchesStraightforwardReference() {
        // A fixed seed makes every run produce the same 20000 inputs, so a failure can be
        // reproduced.
        QRandomGenerator random(20240611);
        for (int n = 0; n < 20000; ++n) {
            const QString text = randomText(random, 40);
            // Every third input is formatted as bold, covering the bold plain path.
            const bool bold = n % 3 == 0;
            const StyledText actual = formatInlineMarkdown(text, R, 14, bold);
            const StyledText expected = referenceInline(text, R, 14, bold);
            // On a mismatch the input is logged, then the descriptions are compared so the failure
            // shows the differing runs.
            if (actual != expected) {
                qWarning() << "input" << text;
                QCOMPARE(describe(actual), describe(expected));
            }
        }
    }
};

// No QApplication is needed: the formatter only builds run data.
QTEST_GUILESS_MAIN(ReplyTextFormatterTest)
#include "ReplyTextFormatterTest.moc"
