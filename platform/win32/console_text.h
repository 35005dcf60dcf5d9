// Win32 backend: the program's text on its way to standard output. The program's own text is
// UTF-8; a console takes it as UTF-16 (WriteConsoleW), a file, pipe or other device as bytes
// in the console's output code page, or the OEM code page where there is no console.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::win32 {

std::wstring Utf16(std::string_view utf8);
std::string Utf8(std::wstring_view utf16);

/// The length of the start of `utf8` that ends with a whole sequence: a text cut inside a
/// sequence loses the one to three bytes of it that it holds.
std::size_t WholeSequencesLength(std::string_view utf8);

struct CodePageText {
  std::string bytes;
  bool whole = true;  // false: some character has no form in the code page and reads '?'
};

/// `text` in code page `code_page`, with no best-fit stand-ins: a character the code page
/// lacks becomes '?', and `whole` says so.
CodePageText InCodePage(std::wstring_view text, unsigned code_page);

/// Whether standard output shows every character of `text`: a console shows them all; other
/// output shows what its code page holds.
bool StandardOutputShows(std::wstring_view text);

}  // namespace platform::win32
