/*
 * Keeps formatted text as a list of runs, merging a run into the last one when their attributes
 * match.
 */
#include "StyledText.h"

namespace wexo {

bool StyledRun::sameAttributes(const StyledRun& other) const {
    return font == other.font && foreground == other.foreground && background == other.background &&
           underline == other.underline && strikethrough == other.strikethrough;
}

void StyledText::append(StyledRun run) {
    if (run.text.isEmpty())
        return;
    // Text is left out of the comparison. For example, bold "ab" followed by bold "c" becomes the
    // single run "abc".
    if (!m_runs.isEmpty() && m_runs.last().sameAttributes(run))
        m_runs.last().text += run.text;
    else
        m_runs.append(std::move(run));
}

void StyledText::append(const StyledText& other) {
    for (const StyledRun& run : other.m_runs)
        append(run);
}

void StyledText::setForeground(const QColor& colour) {
    // The runs are re-appended one by one so that runs differing only in foreground merge. For
    // example, red "a" and blue "b" become one run "ab" in the new colour.
    QList<StyledRun> runs = std::move(m_runs);
    m_runs.clear();
    for (StyledRun& run : runs) {
        run.foreground = colour;
        append(std::move(run));
    }
}

QString StyledText::plainText() const {
    QString text;
    for (const StyledRun& run : m_runs)
        text += run.text;
    return text;
}

} // namespace wexo
