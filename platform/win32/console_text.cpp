// Win32 backend: conversions between the program's UTF-8, UTF-16 and code pages.
// Only Win32 calls live here.
#include <windows.h>

#include "platform/win32/console_text.h"

namespace platform::win32 {
namespace {

/// Code pages that hold every character, and that take no flags and no default character.
bool HoldsEverything(UINT code_page) {
  return code_page == CP_UTF8 || code_page == CP_UTF7 || code_page == 54936;  // GB 18030
}

/// What remains when the code page itself cannot be used: ASCII, and '?' for the rest.
CodePageText AsciiOnly(std::wstring_view text) {
  CodePageText result;
  for (const wchar_t unit : text) {
    if (unit < 0x80) {
      result.bytes += static_cast<char>(unit);
    } else if (unit < 0xDC00 || unit > 0xDFFF) {  // a surrogate pair is one character
      result.bytes += '?';
      result.whole = false;
    }
  }
  return result;
}

}  // namespace

std::wstring Utf16(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  std::wstring text(static_cast<std::size_t>(size), L'\0');  // never more units than bytes
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), size);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::string Utf8(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  std::string text(utf16.size() * 3, '\0');  // at most three bytes for each UTF-16 unit
  const int length = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, text.data(),
                                         static_cast<int>(text.size()), nullptr, nullptr);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::size_t WholeSequencesLength(std::string_view utf8) {
  std::size_t start = utf8.size();
  for (int back = 0; back < 4 && start > 0; ++back) {
    const auto byte = static_cast<unsigned char>(utf8[--start]);
    if ((byte & 0xC0) != 0x80) {  // not a continuation byte: the last sequence starts here
      const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
      return utf8.size() - start >= length ? utf8.size() : start;
    }
  }
  return utf8.size();
}

CodePageText InCodePage(std::wstring_view text, unsigned code_page) {
  if (text.empty()) return {};
  const bool checked = !HoldsEverything(code_page);
  // Without WC_NO_BEST_FIT_CHARS, a missing letter would silently become a look-alike.
  const DWORD flags = checked ? WC_NO_BEST_FIT_CHARS : 0;
  const int size = static_cast<int>(text.size());
  BOOL defaulted = FALSE;
  BOOL* const defaulted_if_checked = checked ? &defaulted : nullptr;
  const int length = WideCharToMultiByte(code_page, flags, text.data(), size, nullptr, 0,
                                         nullptr, defaulted_if_checked);
  if (length == 0) return AsciiOnly(text);  // a code page this system cannot convert to
  CodePageText result;
  result.bytes.resize(static_cast<std::size_t>(length));
  WideCharToMultiByte(code_page, flags, text.data(), size, result.bytes.data(), length, nullptr,
                      defaulted_if_checked);
  result.whole = !defaulted;
  return result;
}

}  // namespace platform::win32
