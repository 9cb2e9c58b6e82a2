#pragma once

#include <QByteArray>

namespace wexo {

// The report a fatal signal leaves behind. The handler writes it with write(2) only, from plain
// static memory prepared beforehand: the header, "signal N", "time MS" and the recorded lines,
// oldest first. After writing it lets the signal end the process as it would have.
namespace FatalSignalWriter {

// Lines kept for the report; older ones are forgotten.
inline constexpr int maxLines = 100;

// Installs the handler (once) and has it write to path. False, and disarmed, when the path or
// the header does not fit the prepared memory.
bool arm(const QByteArray& path, const QByteArray& header);
// The handler writes nothing from now on.
void disarm();
// The path armed last, else empty.
QByteArray reportPath();
// Keeps one line (without its line feed; cut to 255 bytes) for the report. One writer thread at
// a time.
void recordLine(QByteArray line);

} // namespace FatalSignalWriter

} // namespace wexo
