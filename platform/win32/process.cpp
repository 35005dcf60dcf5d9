// Win32 backend: process end, the program's file name and its code addresses.
// Only Win32 calls live here.
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/coverage_counters.h"
#include "platform/process.h"
#include "platform/std_handles.h"
#include "platform/win32/console_text.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;  // the linker's symbol for this image's load address

namespace platform {

void EndProcess(int status) {
  FlushStandardOutput();
  WriteCoverageCounters();
  ExitProcess(static_cast<UINT>(status));
}

namespace {

std::wstring FileName(std::wstring_view path) {
  return std::wstring(path.substr(path.find_last_of(L"\\/") + 1));
}

}  // namespace

std::string ModuleFileName() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return "desctree.exe";
  std::wstring name = FileName({path, length});
  // A name that standard output's code page cannot hold: the file's short name, which the
  // file system makes for programs that know only such code pages.
  if (!win32::StandardOutputShows(name)) {
    wchar_t short_path[MAX_PATH];
    const DWORD short_length = GetShortPathNameW(path, short_path, MAX_PATH);
    if (short_length > 0 && short_length < MAX_PATH) name = FileName({short_path, short_length});
  }
  return win32::Utf8(name);
}

std::uint32_t ImageAddress(std::uintptr_t address) {
  const auto image_base = reinterpret_cast<std::uintptr_t>(&__ImageBase);
#ifdef _WIN64
  // A 64-bit address does not fit in eight digits; its offset from the image base does.
  return static_cast<std::uint32_t>(address - image_base);
#else
  // Against the preferred base in the image's own headers, so that the address resolves
  // against the file even when the image was loaded elsewhere.
  const auto* headers =
      reinterpret_cast<const IMAGE_NT_HEADERS*>(image_base + __ImageBase.e_lfanew);
  return static_cast<std::uint32_t>(headers->OptionalHeader.ImageBase + (address - image_base));
#endif
}

}  // namespace platform
