/*
 * Reports a failed oracle on stderr and aborts, naming the replayed input when setCurrentInput
 * stored one in the shared static that fail reads; escaped prepares text for such reports.
 */
#include "FuzzCheck.h"

#include <cstdio>
#include <cstdlib>

namespace wexo::fuzz {

namespace {

std::string& currentInput() {
    static std::string name;
    return name;
}

} // namespace

void fail(const char* what, const QString& detail) {
    if (!currentInput().empty())
        std::fprintf(stderr, "input %s\n", currentInput().c_str());
    std::fprintf(stderr, "oracle failed: %s\n", what);
    if (!detail.isEmpty())
        std::fprintf(stderr, "%s\n", detail.toUtf8().constData());
    std::fflush(stderr);
    // Aborting rather than exiting lets libFuzzer keep the input as a finding.
    std::abort();
}

void setCurrentInput(std::string name) {
    currentInput() = std::move(name);
}

QString escaped(const QString& text) {
    constexpr qsizetype shown = 400;
    QString result;
    for (const QChar c : QStringView(text).first(qMin(text.size(), shown))) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f && c != u'\\')
            result.append(c);
        else
            result.append(QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')));
    }
    if (text.size() > shown)
        result.append(QStringLiteral("... (%1 more)").arg(text.size() - shown));
    return result;
}

} // namespace wexo::fuzz
