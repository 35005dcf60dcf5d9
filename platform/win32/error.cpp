// Win32 backend: error texts from FormatMessageW, as UTF-8.
// Only Win32 calls live here.
#include <windows.h>

#include <string>

#include "platform/error.h"
#include "platform/win32/console_text.h"

namespace platform {
namespace {

/// The system's text for `code` in `language`, without its line end; empty
/// where the system has none.
std::wstring SystemText(DWORD code, LANGID language) {
  wchar_t text[512];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, language, text, sizeof text / sizeof *text,
                                nullptr);
  // The system text ends with CR LF; the report adds its own line end.
  while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r')) --length;
  return std::wstring(text, length);
}

constexpr LANGID UsersLanguage = 0;  // FormatMessage's own choice: the user's language first
constexpr LANGID English = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

}  // namespace

std::string ErrorText(Error error) {
  const DWORD code = error.code == Error::FileInUse ? ERROR_SHARING_VIOLATION
                                                    : static_cast<DWORD>(error.code);
  // Where standard output's code page cannot hold the user's language, the English text,
  // as Windows' own console tools fall back to it.
  for (const LANGID language : {UsersLanguage, English}) {
    const std::wstring text = SystemText(code, language);
    if (!text.empty() && win32::StandardOutputShows(text)) return win32::Utf8(text);
  }
  return "error " + std::to_string(code);
}

}  // namespace platform
