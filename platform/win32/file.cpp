// Win32 backend: named files through CreateFileA with their share modes.
// The descriptor file is shared for reading only; the tree table is made with CREATE_ALWAYS,
// which refuses a read-only or in-use file before it truncates anything.
// Only Win32 calls live here; nothing of the conversion itself.
#include <windows.h>

#include <string>

#include "platform/file.h"

namespace platform {
namespace {

HANDLE Native(File::NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }

File::NativeHandle Portable(HANDLE handle) { return reinterpret_cast<File::NativeHandle>(handle); }

/// ReadFile and WriteFile take at most a DWORD of bytes at a time.
DWORD Chunk(std::size_t size) { return size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size); }

FileResult Opened(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) return {File(), {static_cast<int>(GetLastError())}};
  return {File(Portable(handle)), {}};
}

}  // namespace

ReadResult File::Read(char* buffer, std::size_t size) {
  DWORD count = 0;
  if (!ReadFile(Native(handle_), buffer, Chunk(size), &count, nullptr)) {
    return {0, {static_cast<int>(GetLastError())}};
  }
  return {count, {}};
}

Error File::Write(const char* data, std::size_t size) {
  while (size > 0) {
    DWORD count = 0;
    if (!WriteFile(Native(handle_), data, Chunk(size), &count, nullptr)) {
      return {static_cast<int>(GetLastError())};
    }
    data += count;
    size -= count;
  }
  return {};
}

Error File::Close() {
  if (!IsOpen()) return {};
  if (!CloseHandle(Native(Release()))) return {static_cast<int>(GetLastError())};
  return {};
}

FileResult OpenForSharedReading(std::string_view windows_path) {
  const std::string path(windows_path);
  return Opened(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

FileResult CreateForWriting(std::string_view name) {
  const std::string path(name);
  return Opened(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

Error CloseAndRemove(File& file, std::string_view name) {
  const std::string path(name);
  // The file cannot be deleted while this process holds it without FILE_SHARE_DELETE.
  file.Close();  // the file is gone or kept whatever the close says
  if (!DeleteFileA(path.c_str())) return {static_cast<int>(GetLastError())};
  return {};
}

}  // namespace platform
