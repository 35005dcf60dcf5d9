// POSIX backend: writing a whole run of bytes to a file descriptor.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/error.h"

namespace platform {

/// Writes all `size` bytes, going on after short writes and interruptions.
inline Error WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t count = write(fd, data, size);
    if (count < 0) {
      if (errno == EINTR) continue;
      return {errno};
    }
    data += count;
    size -= static_cast<std::size_t>(count);
  }
  return {};
}

}  // namespace platform
