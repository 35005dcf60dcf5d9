// Win32 backend of the coverage build's counter writing; compiled into coverage builds only.
#include "platform/coverage_counters.h"

extern "C" void __gcov_dump();  // the coverage run-time's own

namespace platform {

void WriteCoverageCounters() { __gcov_dump(); }

}  // namespace platform
