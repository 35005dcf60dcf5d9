// The single-process limit: what one process must at least do to make desctree's table.
// It reads the descriptor file 256 KiB at a time, as desctree does, parsing nothing, then
// writes a table made beforehand (desctree's own) 128 bytes at a time, and the twelve
// bytes desctree writes to standard output.
//   single_process_limit DESCRIPTOR_FILE TABLE OUTPUT
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <vector>

namespace {

constexpr std::size_t ReadSize = 256 * 1024;
constexpr std::size_t WriteSize = 128;

bool ReadAll(int fd, std::vector<char>* keep) {
  static char buffer[ReadSize];
  for (;;) {
    const ssize_t count = read(fd, buffer, ReadSize);
    if (count < 0) return false;
    if (count == 0) return true;
    if (keep != nullptr) keep->insert(keep->end(), buffer, buffer + count);
  }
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: single_process_limit DESCRIPTOR_FILE TABLE OUTPUT\n");
    return 2;
  }
  std::vector<char> table;
  const int table_file = open(argv[2], O_RDONLY);
  if (table_file < 0) return 1;
  table.reserve(static_cast<std::size_t>(lseek(table_file, 0, SEEK_END)));
  if (lseek(table_file, 0, SEEK_SET) != 0 || !ReadAll(table_file, &table) || close(table_file) != 0) {
    return 1;
  }

  const int input = open(argv[1], O_RDONLY);
  if (input < 0 || !ReadAll(input, nullptr) || close(input) != 0) return 1;

  const int output = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (output < 0) return 1;
  for (std::size_t at = 0; at < table.size(); at += WriteSize) {
    const std::size_t size = table.size() - at < WriteSize ? table.size() - at : WriteSize;
    if (!WriteAll(output, table.data() + at, size)) return 1;
  }
  if (close(output) != 0) return 1;
  return WriteAll(STDOUT_FILENO, "Begin\r\nEnd\r\n", 12) ? 0 : 1;
}
