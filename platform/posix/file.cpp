// POSIX backend: named files with the results of Windows share modes.
// Share modes become open-file-description locks (shared to read, exclusive to write);
// the read-only attribute is a file with no write permission bit, which holds for root too.
// Only POSIX calls live here; nothing Windows-specific, nothing of the conversion itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "platform/file.h"
#include "platform/posix/write_all.h"

#ifndef DESCTREE_DRIVE_C
#define DESCTREE_DRIVE_C "/mnt/c"
#endif

namespace platform {
namespace {

int Descriptor(File::NativeHandle handle) { return static_cast<int>(handle); }

/// "c:\dir\name" becomes DESCTREE_DRIVE_C "/dir/name"; other paths only change their
/// separators.
std::string HostPath(std::string_view windows_path) {
  std::string path;
  if (windows_path.size() >= 2 && (windows_path[0] == 'c' || windows_path[0] == 'C') &&
      windows_path[1] == ':') {
    path = DESCTREE_DRIVE_C;
    windows_path.remove_prefix(2);
  }
  for (const char c : windows_path) path += c == '\\' ? '/' : c;
  return path;
}

/// Takes a whole-file lock that conflicts as a Windows share mode would. Hosts whose file
/// system cannot lock at all are let through unlocked rather than refused.
Error LockWholeFile(int fd, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return {};
  switch (errno) {
    case EAGAIN:
    case EACCES:
      return {Error::FileInUse};
    case EINVAL:
    case ENOLCK:
    case EOPNOTSUPP:
      return {};
    default:
      return {errno};
  }
}

FileResult Refuse(int fd, Error error) {
  close(fd);
  return {File(), error};
}

/// Opens `path` for writing without truncating it, making it when it is missing.
/// `made` tells whether this call made it.
int OpenOrMake(const std::string& path, bool& made) {
  for (;;) {
    made = false;
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0 || errno != ENOENT) return fd;
    made = true;
    const int new_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (new_fd >= 0 || errno != EEXIST) return new_fd;
    struct stat name = {};
    if (lstat(path.c_str(), &name) == 0 && S_ISLNK(name.st_mode)) {
      // A symbolic link to a missing file: that file is made through it, as a shell's `>`
      // makes it. The name is not this call's to remove.
      made = false;
      return open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    }
    // Another process made it in between: open that one instead.
  }
}

constexpr int MaxLinks = 40;  // as many as Linux follows in one path; more fail to open

/// The file that `name` leads to: through symbolic links, their last target. Each link is
/// read in turn, relative to the current directory, which may be too deep for any absolute
/// path to name it; a link that cannot be read ends the walk there.
std::string FileNamed(std::string name) {
  for (int links = 0; links < MaxLinks; ++links) {
    char target[PATH_MAX];
    const ssize_t length = readlink(name.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof target) break;  // no link
    const std::string next(target, static_cast<std::size_t>(length));
    const std::size_t slash = name.rfind('/');
    // A relative target starts from the link's own folder.
    const bool from_link_folder = next.front() != '/' && slash != std::string::npos;
    name = from_link_folder ? name.substr(0, slash + 1) + next : next;
  }
  return name;
}

/// Removes `path` if it names a regular file (a device or pipe keeps nothing) and, when
/// `opened` is given, still the one it describes.
Error RemoveRegularFile(const std::string& path, const struct stat* opened) {
  struct stat named = {};
  if (stat(path.c_str(), &named) != 0) {
    return errno == ENOENT ? Error{} : Error{errno};  // ENOENT: another process removed it
  }
  if (!S_ISREG(named.st_mode)) return {};
  if (opened != nullptr && (named.st_dev != opened->st_dev || named.st_ino != opened->st_ino)) {
    return {};  // not ours now
  }
  return unlink(path.c_str()) == 0 ? Error{} : Error{errno};
}

}  // namespace

ReadResult File::Read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t count = read(Descriptor(handle_), buffer, size);
    if (count >= 0) return {static_cast<std::size_t>(count), {}};
    if (errno != EINTR) return {0, {errno}};
  }
}

Error File::Write(const char* data, std::size_t size) {
  return WriteAll(Descriptor(handle_), data, size);
}

Error File::Close() {
  if (!IsOpen()) return {};
  // Not retried on EINTR: Linux has released the descriptor whatever close returned.
  const int result = close(Descriptor(Release()));
  return result == 0 ? Error{} : Error{errno};
}

FileResult OpenForSharedReading(std::string_view windows_path) {
  const std::string path = HostPath(windows_path);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {File(), {errno}};
  if (const Error error = LockWholeFile(fd, F_RDLCK)) return Refuse(fd, error);
  return {File(fd), {}};
}

FileResult CreateForWriting(std::string_view name) {
  const std::string path(name);
  bool made = false;
  const int fd = OpenOrMake(path, made);
  if (fd < 0) return {File(), {errno}};
  const auto give_up = [&](Error error) {
    // A file made here goes again, unless another process has it (and is writing it).
    if (made && error.code != Error::FileInUse) unlink(path.c_str());
    return Refuse(fd, error);
  };
  struct stat status = {};
  if (fstat(fd, &status) != 0) return give_up({errno});
  // Root may open a file without write bits for writing; the read-only attribute still holds.
  if (!made && S_ISREG(status.st_mode) && (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    return give_up({EACCES});
  }
  if (const Error error = LockWholeFile(fd, F_WRLCK)) return give_up(error);
  if (S_ISREG(status.st_mode) && ftruncate(fd, 0) != 0) return give_up({errno});
  return {File(fd), {}};
}

Error CloseAndRemove(File& file, std::string_view name) {
  // Through a symbolic link, the file written is its target: that goes, the link stays.
  const std::string path = FileNamed(std::string(name));
  // A close that failed has released the file already.
  if (!file.IsOpen()) return RemoveRegularFile(path, nullptr);
  // Removed while still open and locked.
  struct stat opened = {};
  const Error error = fstat(Descriptor(file.Handle()), &opened) != 0
                          ? Error{errno}
                          : RemoveRegularFile(path, &opened);
  file.Close();  // the file is gone or kept whatever the close says
  return error;
}

}  // namespace platform
