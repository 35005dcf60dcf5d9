// Large pages for a large static object, so that filling it costs a few page faults
// rather than one for every 4 KiB.
#pragma once

#include <cstddef>

namespace platform {

#if defined(_WIN32)
// Large pages need a privilege on Windows; the object keeps ordinary pages.
inline constexpr std::size_t LargePageSize = 4096;
#else
inline constexpr std::size_t LargePageSize = 2 * 1024 * 1024;  // one x86 page-table entry's reach
#endif

/// Asks the host to back [start, start + size) with large pages from the first touch on.
/// `start` and `size` are multiples of LargePageSize. Where the host offers no large
/// pages this does nothing, silently: the memory works the same either way.
void PreferLargePages(void* start, std::size_t size);

}  // namespace platform
