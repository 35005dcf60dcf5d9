// POSIX backend of the coverage build's counter writing; compiled into coverage builds only.
#include <sys/resource.h>

#include "platform/coverage_counters.h"

extern "C" void __gcov_dump();  // the coverage run-time's own

namespace platform {

void WriteCoverageCounters() {
  // A run under a file-size limit (a full disk, as the tests make one) would write the
  // counter files short and leave them corrupt for every later run: its soft limit is
  // lifted to the hard one first. The run has written all its own files by now.
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    (void)setrlimit(RLIMIT_FSIZE, &limit);
  }
  __gcov_dump();
}

}  // namespace platform
