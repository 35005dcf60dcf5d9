// Coverage builds (DESCTREE_COVERAGE): the coverage run-time writes its counters from an
// exit handler, which EndProcess never runs, so EndProcess writes them itself first. In
// every other build this is an empty inline function.
#pragma once

namespace platform {

#if defined(DESCTREE_COVERAGE)
/// Writes the counters of every instrumented object of this process to its counter files.
/// What runs after it, the process end itself, is not counted.
void WriteCoverageCounters();
#else
inline void WriteCoverageCounters() {}
#endif

}  // namespace platform
