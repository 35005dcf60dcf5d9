// The console: standard output and standard input. Standard error is never used.
#pragma once

#include <string_view>

namespace platform {

/// Standard output is opened by the first write. A character device (a console) gets each
/// line written at its LF; a file or pipe gets 128-byte writes and the rest at
/// FlushStandardOutput. Failed writes are ignored. On Windows the text is UTF-8, which a
/// console gets as UTF-16 and anything else in the console's output or the OEM code page.
void WriteStandardOutput(std::string_view text);
void FlushStandardOutput();
/// Writes `text` straight to standard output, past the buffer.
void WriteStandardOutputDirect(std::string_view text);

/// The closing wait: reads standard input a byte at a time up to and including the first
/// LF, and stops sooner at a Ctrl-Z (26), the end of the input or a failed read. No byte
/// beyond that is taken, so a script that shares standard input keeps its later lines.
void SkipStandardInputLine();

}  // namespace platform
