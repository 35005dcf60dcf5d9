// The one error space of the platform layer: the host's own error numbers.
#pragma once

#include <string>

namespace platform {

struct Error {
  /// Another process holds the file in a way that excludes this open or create.
  static constexpr int FileInUse = -1;

  int code = 0;  // errno on POSIX, GetLastError() on Windows; 0 when nothing failed

  explicit operator bool() const { return code != 0; }
};

/// The host's own text for `error`, without a trailing line end, as WriteStandardOutput
/// takes text (UTF-8 on Windows).
std::string ErrorText(Error error);

}  // namespace platform
