// Test-only fault injection, linked into a test build of desctree with GNU ld's --wrap, so
// that the program's own calls to open, read, write, close, fstat, fcntl, ftruncate, stat,
// unlink, readlink, realloc and madvise come here first.
//
// Every call but madvise is counted, from 1, except those on descriptors 0 to 2 (the
// console), unless DESCTREE_FAULT_CONSOLE=1. DESCTREE_FAULT_CALLS (say "read,write") counts
// only the calls it names. DESCTREE_FAULT_AT lists the counted calls that fail, as N or
// N:WHAT, comma-separated: WHAT is the errno they fail with (EIO, the default, EINTR,
// EINVAL, ENOLCK, EOPNOTSUPP), without being carried out (a close still releases its
// descriptor, as on Linux; a realloc gives null), or "replace": the file that
// DESCTREE_FAULT_REPLACEMENT names is first renamed over the call's path, as another
// process might do, and the call is then carried out; or "remove": the call's path is first
// removed, as another process might do, and the call is then carried out.
// DESCTREE_FAULT_FROM=N or N:ERRNO fails every counted call from N on (a persistent fault),
// so that a run shows what the program does when nothing it tries after a failure works.
//
// Two more WHATs hold the run at a call, so that a test can put another process's steps
// exactly there; the call is then carried out. "stop": the program stops itself (SIGSTOP),
// which its parent sees (waitid with WSTOPPED), until it is continued (SIGCONT). "wait": the
// program waits there for SIGUSR1, which the test blocks as it starts the program (a mask
// that exec keeps), so that a signal sent before the call waits for it.
//
// DESCTREE_FAULT_MADVISE=EINVAL or EIO makes every madvise fail with that error, as on a
// host without transparent huge pages; madvise is not counted, since a run that meets its
// failure goes on as usual and gives no report. When DESCTREE_FAULT_LOG names a file, each
// fault is recorded there as "call path WHAT" (for madvise, "madvise ERROR"; for realloc,
// the path is "-", for the console "stdin", "stdout" or "stderr"); where that log cannot be
// written, the run ends at once with status 125.
//
// In a coverage build, the coverage run-time's own calls as the program writes its counters
// (__gcov_dump, wrapped too) pass through uncounted.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

extern "C" {
int __real_open(const char* path, int flags, ...);
ssize_t __real_read(int fd, void* buffer, size_t size);
ssize_t __real_write(int fd, const void* data, size_t size);
int __real_close(int fd);
int __real_fstat(int fd, struct stat* status);
int __real_fcntl(int fd, int command, ...);
int __real_ftruncate(int fd, off_t length);
int __real_stat(const char* path, struct stat* status);
int __real_unlink(const char* path);
ssize_t __real_readlink(const char* path, char* buffer, size_t size);
void* __real_realloc(void* block, size_t size);
int __real_madvise(void* start, size_t size, int advice);
}

namespace {

constexpr int MaxTrackedDescriptor = 1024;
constexpr int LogLostStatus = 125;  // a run whose fault log could not be written
std::string paths[MaxTrackedDescriptor];  // what each open descriptor was opened as
long calls = 0;

constexpr int Replace = -1;  // a fault that renames the replacement over the path
constexpr int Remove = -2;   // a fault that removes the path
constexpr int Stop = -3;     // the program stops itself before the call
constexpr int Wait = -4;     // the program waits for SIGUSR1 before the call

/// A mistake in the test's settings: stops the run.
[[noreturn]] void Misused(const char* what, const std::string& text) {
  std::fprintf(stderr, "fault injection: %s: %s\n", what, text.c_str());
  std::abort();
}

struct Named {
  const char* name;
  int value;
};
constexpr Named Faults[] = {{"EIO", EIO},       {"EINTR", EINTR},           {"EINVAL", EINVAL},
                            {"ENOLCK", ENOLCK}, {"EOPNOTSUPP", EOPNOTSUPP}, {"replace", Replace},
                            {"remove", Remove}, {"stop", Stop},             {"wait", Wait}};

int FaultNamed(const std::string& name) {
  for (const Named& fault : Faults) {
    if (name == fault.name) return fault.value;
  }
  Misused("no such fault", name);
}

const char* FaultName(int fault) {
  for (const Named& known : Faults) {
    if (fault == known.value) return known.name;
  }
  return "?";
}

std::string Setting(const char* name) {
  const char* text = std::getenv(name);
  return text != nullptr ? text : "";
}

/// Calls the comma-separated `list` by each of its items.
template <typename Each>
void ForEachItem(const std::string& list, Each each) {
  std::string_view rest = list;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    each(std::string(rest.substr(0, comma)));
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
  }
}

/// DESCTREE_FAULT_AT: the fault of each call number that fails.
const std::map<long, int>& FaultsWanted() {
  static const std::map<long, int> wanted = [] {
    std::map<long, int> faults;
    ForEachItem(Setting("DESCTREE_FAULT_AT"), [&](const std::string& item) {
      const std::size_t colon = item.find(':');
      char* end = nullptr;
      const long at = std::strtol(item.c_str(), &end, 10);
      if (at <= 0 || end != item.c_str() + (colon == std::string::npos ? item.size() : colon)) {
        Misused("DESCTREE_FAULT_AT holds no call number", item);
      }
      faults[at] = colon == std::string::npos ? EIO : FaultNamed(item.substr(colon + 1));
    });
    return faults;
  }();
  return wanted;
}

/// DESCTREE_FAULT_FROM: the first call of a persistent fault (0: none), and its errno.
struct Persistent {
  long from;
  int error;
};

const Persistent& PersistentFault() {
  static const Persistent persistent = [] {
    const std::string text = Setting("DESCTREE_FAULT_FROM");
    if (text.empty()) return Persistent{0, 0};
    const std::size_t colon = text.find(':');
    char* end = nullptr;
    const long from = std::strtol(text.c_str(), &end, 10);
    if (from <= 0 || end != text.c_str() + (colon == std::string::npos ? text.size() : colon)) {
      Misused("DESCTREE_FAULT_FROM holds no call number", text);
    }
    const int error = colon == std::string::npos ? EIO : FaultNamed(text.substr(colon + 1));
    if (error <= 0) Misused("DESCTREE_FAULT_FROM takes an errno only, not", text);
    return Persistent{from, error};
  }();
  return persistent;
}

bool CallCounted(const char* call) {
  static const std::string counted = Setting("DESCTREE_FAULT_CALLS");
  if (counted.empty()) return true;
  bool found = false;
  ForEachItem(counted, [&](const std::string& item) { found |= item == call; });
  return found;
}

std::string PathOf(int fd) {
  static const char* const console[] = {"stdin", "stdout", "stderr"};
  if (fd >= 0 && fd <= 2) return console[fd];
  return fd >= 0 && fd < MaxTrackedDescriptor ? paths[fd] : "?";
}

// A fault that the log does not hold would be taken for a call that never came, so a log
// that cannot be written (a full disk) ends the run at once, saying so.
[[noreturn]] void LogLost() {
  static const char message[] = "fault injection: the fault log cannot be written\n";
  (void)!__real_write(STDERR_FILENO, message, sizeof message - 1);
  _exit(LogLostStatus);
}

void Record(const char* call, const std::string& path, const char* what) {
  const std::string log = Setting("DESCTREE_FAULT_LOG");
  if (log.empty()) return;
  const int fd = __real_open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) LogLost();
  const std::string line =
      std::string(call) + " " + path + (*what != '\0' ? std::string(" ") + what : "") + "\n";
  const bool written = __real_write(fd, line.data(), line.size()) ==
                       static_cast<ssize_t>(line.size());
  __real_close(fd);
  if (!written) LogLost();
}

bool writing_coverage_counters = false;

/// Carries out a "stop" or "wait".
void Hold(int fault) {
  if (fault == Stop) {
    raise(SIGSTOP);
    return;
  }
  sigset_t wake, held;
  sigemptyset(&wake);
  sigaddset(&wake, SIGUSR1);
  int signal_number = 0;
  if (sigprocmask(SIG_BLOCK, nullptr, &held) != 0 || sigismember(&held, SIGUSR1) != 1) {
    Misused("a wait needs SIGUSR1 blocked from the start", "it is not");
  }
  if (sigwait(&wake, &signal_number) != 0) Misused("cannot wait for", "SIGUSR1");
}

/// Counts a call on `path` and tells whether it is one to fail; if so, sets errno. A
/// replacement or a removal is carried out here, and the call goes on.
bool Fails(const char* call, const std::string& path) {
  if (writing_coverage_counters || !CallCounted(call)) return false;
  ++calls;
  if (const Persistent& persistent = PersistentFault(); persistent.from > 0 &&
                                                         calls >= persistent.from) {
    Record(call, path, FaultName(persistent.error));
    errno = persistent.error;
    return true;
  }
  const auto fault = FaultsWanted().find(calls);
  if (fault == FaultsWanted().end()) return false;
  Record(call, path, FaultName(fault->second));
  if (fault->second == Replace) {
    const std::string replacement = Setting("DESCTREE_FAULT_REPLACEMENT");
    if (std::rename(replacement.c_str(), path.c_str()) != 0) {
      Misused("cannot rename DESCTREE_FAULT_REPLACEMENT over", path);
    }
    return false;
  }
  if (fault->second == Remove) {
    if (__real_unlink(path.c_str()) != 0) Misused("cannot remove", path);
    return false;
  }
  if (fault->second == Stop || fault->second == Wait) {
    Hold(fault->second);
    return false;
  }
  errno = fault->second;
  return true;
}

/// Calls on the console are watched only when DESCTREE_FAULT_CONSOLE=1.
bool Watched(int fd) {
  static const bool console_counted = Setting("DESCTREE_FAULT_CONSOLE") == "1";
  return console_counted || fd < 0 || fd > 2;
}

/// The errno that every madvise fails with (0: none), and its name.
struct MadviseFault {
  int error;
  const char* name;
};

MadviseFault MadviseFaultWanted() {
  static const MadviseFault fault = [] {
    const std::string text = Setting("DESCTREE_FAULT_MADVISE");
    if (text.empty()) return MadviseFault{0, ""};
    for (const MadviseFault known : {MadviseFault{EINVAL, "EINVAL"}, MadviseFault{EIO, "EIO"}}) {
      if (text == known.name) return known;
    }
    Misused("DESCTREE_FAULT_MADVISE must be EINVAL or EIO, not", text);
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
  if (Watched(fd) && Fails("read", PathOf(fd))) return -1;
  return __real_read(fd, buffer, size);
}

ssize_t __wrap_write(int fd, const void* data, size_t size) {
  if (Watched(fd) && Fails("write", PathOf(fd))) return -1;
  return __real_write(fd, data, size);
}

int __wrap_close(int fd) {
  if (!Watched(fd)) return __real_close(fd);
  const std::string path = PathOf(fd);
  if (fd >= 0 && fd < MaxTrackedDescriptor) paths[fd].clear();
  const int result = __real_close(fd);
  if (Fails("close", path)) return -1;
  return result;
}

int __wrap_fstat(int fd, struct stat* status) {
  if (Watched(fd) && Fails("fstat", PathOf(fd))) return -1;
  return __real_fstat(fd, status);
}

int __wrap_fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);  // the program passes only struct flock pointers
  va_end(args);
  if (Watched(fd) && Fails("fcntl", PathOf(fd))) return -1;
  return __real_fcntl(fd, command, argument);
}

int __wrap_ftruncate(int fd, off_t length) {
  if (Watched(fd) && Fails("ftruncate", PathOf(fd))) return -1;
  return __real_ftruncate(fd, length);
}

int __wrap_stat(const char* path, struct stat* status) {
  if (Fails("stat", path)) return -1;
  return __real_stat(path, status);
}

int __wrap_unlink(const char* path) {
  if (Fails("unlink", path)) return -1;
  return __real_unlink(path);
}

ssize_t __wrap_readlink(const char* path, char* buffer, size_t size) {
  if (Fails("readlink", path)) return -1;
  return __real_readlink(path, buffer, size);
}

void* __wrap_realloc(void* block, size_t size) {
  if (Fails("realloc", "-")) return nullptr;
  return __real_realloc(block, size);
}

int __wrap_madvise(void* start, size_t size, int advice) {
  const MadviseFault fault = MadviseFaultWanted();
  if (fault.error == 0) return __real_madvise(start, size, advice);
  Record("madvise", fault.name, "");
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
