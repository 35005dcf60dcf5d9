// Win32 backend: the console through the standard handles, with the console's buffering.
// GetFileType is asked once: a character device gets each line at its line end; a file or
// pipe is buffered in 128 bytes. Only Win32 calls live here.
#include <windows.h>

#include "platform/buffered_writer.h"
#include "platform/std_handles.h"

namespace platform {
namespace {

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

/// Opened at the first use, as the console's stream is: the handle is taken and its type
/// asked once.
struct StandardOutputStream {
  explicit StandardOutputStream(HANDLE output)
      : handle(output),
        writer(handle, GetFileType(output) == FILE_TYPE_CHAR ? BufferedWriter::Mode::Line
                                                             : BufferedWriter::Mode::Block) {}
  HandleWriter handle;
  BufferedWriter writer;
};

StandardOutputStream& StandardOutput() {
  static StandardOutputStream stream(GetStdHandle(STD_OUTPUT_HANDLE));
  return stream;
}

}  // namespace

void WriteStandardOutput(std::string_view text) { StandardOutput().writer.Write(text); }

void FlushStandardOutput() { StandardOutput().writer.Flush(); }

void WriteStandardOutputDirect(std::string_view text) {
  StandardOutput().handle.Write(text.data(), text.size());
}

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
