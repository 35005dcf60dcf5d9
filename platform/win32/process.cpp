// Win32 backend: process end, the program's file name and its code addresses.
// Only Win32 calls live here.
#include <windows.h>

#include "platform/coverage_counters.h"
#include "platform/process.h"
#include "platform/std_handles.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;  // the linker's symbol for this image's load address

namespace platform {

void EndProcess(int status) {
  FlushStandardOutput();
  WriteCoverageCounters();
  ExitProcess(static_cast<UINT>(status));
}

std::string ModuleFileName() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) return "desctree.exe";
  const std::string full(path, length);
  return full.substr(full.find_last_of("\\/") + 1);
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
