// POSIX backend: process end, the program's file name and its code addresses.
// Only POSIX and glibc calls live here.
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/coverage_counters.h"
#include "platform/process.h"
#include "platform/std_handles.h"

namespace platform {

void EndProcess(int status) {
  FlushStandardOutput();
  WriteCoverageCounters();
  std::_Exit(status);
}

std::string ModuleFileName() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0) return "desctree";
  const std::string full(path, static_cast<std::size_t>(length));
  return full.substr(full.rfind('/') + 1);
}

std::uint32_t ImageAddress(std::uintptr_t address) {
  // The first object that dl_iterate_phdr lists is the program itself; its load bias is
  // 0 unless it is position independent.
  std::uintptr_t bias = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        *static_cast<std::uintptr_t*>(data) = info->dlpi_addr;
        return 1;
      },
      &bias);
  return static_cast<std::uint32_t>(address - bias);
}

}  // namespace platform
