// Win32 backend: large pages need the "lock pages in memory" privilege, which a console
// program run by a user does not hold, so ordinary pages serve.
#include "platform/large_pages.h"

namespace platform {

void PreferLargePages(void*, std::size_t) {}

}  // namespace platform
