// Named files with Windows share-mode semantics: the descriptor file and the tree table.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/byte_stream.h"

namespace platform {

class File final : public ByteReader, public ByteWriter {
 public:
  using NativeHandle = std::intptr_t;  // a file descriptor, or a HANDLE
  static constexpr NativeHandle InvalidHandle = -1;

  File() = default;
  explicit File(NativeHandle handle) : handle_(handle) {}
  File(File&& other) noexcept : handle_(other.Release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();  // closes, ignoring a failure

  bool IsOpen() const { return handle_ != InvalidHandle; }
  NativeHandle Handle() const { return handle_; }
  NativeHandle Release();

  ReadResult Read(char* buffer, std::size_t size) override;
  Error Write(const char* data, std::size_t size) override;
  /// Closes the file; a file that is not open closes without error.
  Error Close();

 private:
  NativeHandle handle_ = InvalidHandle;
};

struct FileResult {
  File file;
  Error error;
};

/// Opens an existing file for reading only. While it is open, others may read it but not
/// write it; a file that another process writes cannot be opened (Error::FileInUse).
/// `windows_path` is a path such as "c:\dir\name", mapped onto the host's file system.
FileResult OpenForSharedReading(std::string_view windows_path);

/// Opens `name` for writing, making it when it does not exist. An existing file is
/// truncated to length 0 only once it is known to be writable and not in use by another
/// process; until then it is left exactly as it was. A file that the call made is removed
/// again when a later step fails, unless another process has taken it. While it is open,
/// others may read it but not write it.
FileResult CreateForWriting(std::string_view name);

/// Closes `file`, which CreateForWriting made as `name`, and removes it. The error is the
/// removal's: the file is kept then. Through a symbolic link, its target is removed.
Error CloseAndRemove(File& file, std::string_view name);

}  // namespace platform
