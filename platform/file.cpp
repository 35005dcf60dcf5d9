// What a File does the same way on every host: ownership of its handle.
#include "platform/file.h"

namespace platform {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.Release();
  }
  return *this;
}

File::~File() { Close(); }

File::NativeHandle File::Release() {
  const NativeHandle handle = handle_;
  handle_ = InvalidHandle;
  return handle;
}

}  // namespace platform
