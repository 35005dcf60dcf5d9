// Win32 backend: the console through the standard handles, with the console's buffering.
// GetFileType is asked once: a character device gets each line at its line end; a file or
// pipe is buffered in 128 bytes. A console gets the text as UTF-16 (WriteConsoleW), so that
// it shows every character whatever its code page; anything else gets bytes (WriteFile) in the
// console's output code page, or the OEM one without a console, as Windows' console tools
// write redirected text. Only Win32 calls live here.
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/buffered_writer.h"
#include "platform/std_handles.h"
#include "platform/win32/console_text.h"

namespace platform {
namespace {

using win32::InCodePage;
using win32::Utf16;
using win32::WholeSequencesLength;

/// Writes to a standard handle; a handle that is missing fails every write.
class HandleWriter final : public ByteWriter {
 public:
  explicit HandleWriter(HANDLE handle) : handle_(handle) {}
  Error Write(const char* data, std::size_t size) override {
    while (size > 0) {
      DWORD count = 0;
      const DWORD chunk = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
      if (!WriteFile(handle_, data, chunk, &count, nullptr)) {
        return {static_cast<int>(GetLastError())};
      }
      data += count;
      size -= count;
    }
    return {};
  }

 private:
  HANDLE handle_;
};

/// Writes UTF-8 to a console as UTF-16. The 128-byte buffer may end inside a sequence; its
/// first bytes then wait for the next write.
class ConsoleWriter final : public ByteWriter {
 public:
  explicit ConsoleWriter(HANDLE handle) : handle_(handle) {}
  Error Write(const char* data, std::size_t size) override {
    std::string text = pending_;
    text.append(data, size);
    pending_ = text.substr(WholeSequencesLength(text));
    text.resize(text.size() - pending_.size());
    const std::wstring units = Utf16(text);
    const wchar_t* next = units.data();
    std::size_t left = units.size();
    while (left > 0) {
      DWORD count = 0;
      // Older consoles take at most about 64 KB in one call.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 0x7FFF));
      if (!WriteConsoleW(handle_, next, chunk, &count, nullptr)) {
        return {static_cast<int>(GetLastError())};
      }
      if (count == 0) return {ERROR_WRITE_FAULT};
      next += count;
      left -= count;
    }
    return {};
  }

 private:
  HANDLE handle_;
  std::string pending_;
};

bool IsConsole(HANDLE handle, DWORD file_type) {
  DWORD mode = 0;
  return file_type == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
}

/// The code page of bytes written to standard output: the console's, as `type` and `more`
/// read them back there, or the OEM one where the process has no console.
UINT OutputCodePage() {
  const UINT console = GetConsoleOutputCP();
  return console != 0 ? console : GetOEMCP();
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

/// Opened at the first use, as the console's stream is: the handle is taken and its type
/// asked once.
struct StandardOutputStream {
  StandardOutputStream(HANDLE output, DWORD file_type)
      : console(IsConsole(output, file_type)),
        code_page(console ? CP_UTF8 : OutputCodePage()),
        bytes(output),
        units(output),
        writer(Target(), file_type == FILE_TYPE_CHAR ? BufferedWriter::Mode::Line
                                                     : BufferedWriter::Mode::Block) {}

  ByteWriter& Target() { return console ? static_cast<ByteWriter&>(units) : bytes; }

  /// `text` (UTF-8) as this output takes it; `converted` holds it where it had to change.
  std::string_view AsWritten(std::string_view text, std::string& converted) const {
    if (console || IsAscii(text)) return text;
    converted = InCodePage(Utf16(text), code_page).bytes;
    return converted;
  }

  const bool console;
  const UINT code_page;  // of the bytes that `writer` gets
  HandleWriter bytes;
  ConsoleWriter units;
  BufferedWriter writer;
};

StandardOutputStream& StandardOutput() {
  static const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  static StandardOutputStream stream(handle, GetFileType(handle));
  return stream;
}

}  // namespace

void WriteStandardOutput(std::string_view text) {
  StandardOutputStream& output = StandardOutput();
  std::string converted;
  output.writer.Write(output.AsWritten(text, converted));
}

void FlushStandardOutput() { StandardOutput().writer.Flush(); }

void WriteStandardOutputDirect(std::string_view text) {
  StandardOutputStream& output = StandardOutput();
  std::string converted;
  const std::string_view bytes = output.AsWritten(text, converted);
  output.Target().Write(bytes.data(), bytes.size());
}

namespace win32 {

bool StandardOutputShows(std::wstring_view text) {
  const StandardOutputStream& output = StandardOutput();
  return output.console || InCodePage(text, output.code_page).whole;
}

}  // namespace win32

void SkipStandardInputLine() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  for (;;) {
    char byte = 0;
    DWORD count = 0;
    // A failed read ends the wait; ERROR_BROKEN_PIPE is how a pipe says it has ended.
    if (!ReadFile(input, &byte, 1, &count, nullptr) || count == 0) return;
    if (byte == '\n' || byte == 26) return;
  }
}

}  // namespace platform
