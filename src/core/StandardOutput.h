#pragma once

#include <QString>

namespace wexo {

// Writes one diagnostic line, UTF-8 with a line feed, to standard output and flushes it, so that
// it shows at once even when standard output is a pipe or a file.
void writeStandardOutputLine(const QString& line);

} // namespace wexo
