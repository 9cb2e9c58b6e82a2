#pragma once

#include <QString>

#include <string>

namespace wexo::fuzz {

// Ends the run when an oracle does not hold: libFuzzer keeps the input as a finding, and the
// corpus replay fails naming the input.
[[noreturn]] void fail(const char* what, const QString& detail = {});

inline void check(bool holds, const char* what, const QString& detail = {}) {
    if (!holds)
        fail(what, detail);
}

// The input being replayed, named in failure reports.
void setCurrentInput(std::string name);

// Text for a report: printable ASCII kept, everything else escaped, cut at a readable length.
QString escaped(const QString& text);

} // namespace wexo::fuzz
