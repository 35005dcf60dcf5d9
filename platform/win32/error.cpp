// Win32 backend: error texts from FormatMessageA.
// Only Win32 calls live here.
#include <windows.h>

#include "platform/error.h"

namespace platform {

std::string ErrorText(Error error) {
  const DWORD code = error.code == Error::FileInUse ? ERROR_SHARING_VIOLATION
                                                    : static_cast<DWORD>(error.code);
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, text, sizeof text, nullptr);
  if (length == 0) return "error " + std::to_string(code);
  // The system text ends with CR LF; the report adds its own line end.
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  return std::string(text, length);
}

}  // namespace platform
