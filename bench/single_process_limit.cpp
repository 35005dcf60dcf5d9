// The single-process limit: what one process must at least do to make desctree's table.
// It reads the descriptor file 256 KiB at a time, as desctree does, parsing nothing, then
// copies a table made beforehand (desctree's own) to the output 128 bytes a write, and
// writes the twelve bytes desctree writes to standard output. One 256 KiB buffer serves
// both, so that it faults in no more memory than the reads need.
//   single_process_limit DESCRIPTOR_FILE TABLE OUTPUT
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

namespace {

constexpr std::size_t ReadSize = 256 * 1024;  // a multiple of WriteSize
constexpr std::size_t WriteSize = 128;
char buffer[ReadSize];

/// Fills the buffer from `fd` as far as the file goes; -1 on a failed read.
long ReadChunk(int fd) {
  std::size_t filled = 0;
  while (filled < ReadSize) {
    const ssize_t count = read(fd, buffer + filled, ReadSize - filled);
    if (count < 0) return -1;
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  return static_cast<long>(filled);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t count = write(fd, data, size);
    if (count <= 0) return false;
    data += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

bool ReadThrough(const char* path) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  for (;;) {
    const ssize_t count = read(fd, buffer, ReadSize);
    if (count < 0) return false;
    if (count == 0) return close(fd) == 0;
  }
}

bool CopyIn128ByteWrites(const char* from, const char* to) {
  const int input = open(from, O_RDONLY);
  const int output = open(to, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (input < 0 || output < 0) return false;
  for (;;) {
    const long size = ReadChunk(input);
    if (size < 0) return false;
    for (long at = 0; at < size; at += WriteSize) {
      const long piece = size - at < static_cast<long>(WriteSize) ? size - at : static_cast<long>(WriteSize);
      if (!WriteAll(output, buffer + at, static_cast<std::size_t>(piece))) return false;
    }
    if (size < static_cast<long>(ReadSize)) break;
  }
  return close(input) == 0 && close(output) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: single_process_limit DESCRIPTOR_FILE TABLE OUTPUT\n");
    return 2;
  }
  if (!ReadThrough(argv[1]) || !CopyIn128ByteWrites(argv[2], argv[3])) return 1;
  return WriteAll(STDOUT_FILENO, "Begin\r\nEnd\r\n", 12) ? 0 : 1;
}
