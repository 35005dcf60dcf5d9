// POSIX backend: transparent huge pages, where the kernel has them.
#include <sys/mman.h>

#include "platform/large_pages.h"

namespace platform {

void PreferLargePages(void* start, std::size_t size) {
#if defined(MADV_HUGEPAGE)
  // Fails where the kernel has no transparent huge pages, or has them switched off; the
  // pages stay ordinary then, which is all the fallback needs.
  (void)madvise(start, size, MADV_HUGEPAGE);
#else
  (void)start;
  (void)size;
#endif
}

}  // namespace platform
