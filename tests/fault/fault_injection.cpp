// Test-only fault injection, linked into a test build of desctree with GNU ld's --wrap, so
// that the program's own calls to open, read, write, close, fstat, fcntl, ftruncate and
// madvise come here first. Calls on descriptors 0 to 2 (the console) pass through
// uncounted; every other file call is counted, and the one numbered DESCTREE_FAULT_AT (from
// 1) fails with EIO without being carried out (a close still releases its descriptor, as
// on Linux). DESCTREE_FAULT_MADVISE=EINVAL or EIO makes every madvise fail with that error,
// as on a host without transparent huge pages; madvise is not counted, since a run that
// meets its failure goes on as usual and gives no report. When DESCTREE_FAULT_LOG names a
// file, each failed call is recorded there as "call path" (for madvise, "madvise ERROR").
// In a coverage build, the coverage run-time's own calls as the program writes its counters
// (__gcov_dump, wrapped too) pass through uncounted.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
int __real_open(const char* path, int flags, ...);
ssize_t __real_read(int fd, void* buffer, size_t size);
ssize_t __real_write(int fd, const void* data, size_t size);
int __real_close(int fd);
int __real_fstat(int fd, struct stat* status);
int __real_fcntl(int fd, int command, ...);
int __real_ftruncate(int fd, off_t length);
int __real_madvise(void* start, size_t size, int advice);
}

namespace {

constexpr int MaxTrackedDescriptor = 1024;
std::string paths[MaxTrackedDescriptor];  // what each open descriptor was opened as
long calls = 0;

long FailAt() {
  static const long fail_at = [] {
    const char* text = std::getenv("DESCTREE_FAULT_AT");
    return text != nullptr ? std::atol(text) : 0L;
  }();
  return fail_at;
}

std::string PathOf(int fd) { return fd >= 0 && fd < MaxTrackedDescriptor ? paths[fd] : "?"; }

void Record(const char* call, const std::string& path) {
  const char* log = std::getenv("DESCTREE_FAULT_LOG");
  if (log == nullptr) return;
  const int fd = __real_open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = std::string(call) + " " + path + "\n";
  (void)!__real_write(fd, line.data(), line.size());
  __real_close(fd);
}

bool writing_coverage_counters = false;

/// Counts a call on `path` and tells whether it is the one to fail; if so, sets errno.
bool Fails(const char* call, const std::string& path) {
  if (writing_coverage_counters) return false;
  if (++calls != FailAt()) return false;
  Record(call, path);
  errno = EIO;
  return true;
}

bool Console(int fd) { return fd >= 0 && fd <= 2; }

/// The errno that every madvise fails with (0: none), and its name. Any other value of
/// DESCTREE_FAULT_MADVISE is a mistake in the test: it stops the run.
struct MadviseFault {
  int error;
  const char* name;
};

MadviseFault MadviseFaultWanted() {
  static const MadviseFault fault = [] {
    const char* text = std::getenv("DESCTREE_FAULT_MADVISE");
    if (text == nullptr) return MadviseFault{0, ""};
    for (const MadviseFault known : {MadviseFault{EINVAL, "EINVAL"}, MadviseFault{EIO, "EIO"}}) {
      if (std::strcmp(text, known.name) == 0) return known;
    }
    std::fprintf(stderr, "DESCTREE_FAULT_MADVISE must be EINVAL or EIO, not %s\n", text);
    std::abort();
  }();
  return fault;
}

}  // namespace

extern "C" {

int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, unsigned int));
    va_end(args);
  }
  if (Fails("open", path)) return -1;
  const int fd = __real_open(path, flags, mode);
  if (fd >= 0 && fd < MaxTrackedDescriptor) paths[fd] = path;
  return fd;
}

ssize_t __wrap_read(int fd, void* buffer, size_t size) {
  if (!Console(fd) && Fails("read", PathOf(fd))) return -1;
  return __real_read(fd, buffer, size);
}

ssize_t __wrap_write(int fd, const void* data, size_t size) {
  if (!Console(fd) && Fails("write", PathOf(fd))) return -1;
  return __real_write(fd, data, size);
}

int __wrap_close(int fd) {
  if (Console(fd)) return __real_close(fd);
  const std::string path = PathOf(fd);
  if (fd >= 0 && fd < MaxTrackedDescriptor) paths[fd].clear();
  const int result = __real_close(fd);
  if (Fails("close", path)) return -1;
  return result;
}

int __wrap_fstat(int fd, struct stat* status) {
  if (!Console(fd) && Fails("fstat", PathOf(fd))) return -1;
  return __real_fstat(fd, status);
}

int __wrap_fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);  // the program passes only struct flock pointers
  va_end(args);
  if (!Console(fd) && Fails("fcntl", PathOf(fd))) return -1;
  return __real_fcntl(fd, command, argument);
}

int __wrap_ftruncate(int fd, off_t length) {
  if (!Console(fd) && Fails("ftruncate", PathOf(fd))) return -1;
  return __real_ftruncate(fd, length);
}

int __wrap_madvise(void* start, size_t size, int advice) {
  const MadviseFault fault = MadviseFaultWanted();
  if (fault.error == 0) return __real_madvise(start, size, advice);
  Record("madvise", fault.name);
  errno = fault.error;
  return -1;
}

#if defined(DESCTREE_COVERAGE)
void __real___gcov_dump();

void __wrap___gcov_dump() {
  writing_coverage_counters = true;
  __real___gcov_dump();
  writing_coverage_counters = false;
}
#endif

}  // extern "C"
