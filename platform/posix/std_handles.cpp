// POSIX backend: the console on file descriptors 0 and 1, with Windows console buffering.
// A character device gets each line at its line end; a file or pipe is buffered in 128
// bytes. Only POSIX calls live here.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/buffered_writer.h"
#include "platform/posix/write_all.h"
#include "platform/std_handles.h"

namespace platform {
namespace {

class DescriptorWriter final : public ByteWriter {
 public:
  explicit DescriptorWriter(int fd) : fd_(fd) {}
  Error Write(const char* data, std::size_t size) override { return WriteAll(fd_, data, size); }

 private:
  int fd_;
};

DescriptorWriter standard_output_descriptor(STDOUT_FILENO);

/// Opened at the first use, as the console's stream is: the device type is asked once.
BufferedWriter& StandardOutput() {
  static BufferedWriter* const output = [] {
    // A closed pipe or a file-size limit must cost only the text, never the process: the
    // write then fails with EPIPE or EFBIG, which the run reports like any failed write.
    // Standard output is opened before any file is written, so this covers desctree.txt too.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    struct stat status = {};
    const bool console = fstat(STDOUT_FILENO, &status) == 0 && S_ISCHR(status.st_mode);
    static BufferedWriter writer(standard_output_descriptor,
                                 console ? BufferedWriter::Mode::Line : BufferedWriter::Mode::Block);
    return &writer;
  }();
  return *output;
}

}  // namespace

void WriteStandardOutput(std::string_view text) { StandardOutput().Write(text); }

void FlushStandardOutput() { StandardOutput().Flush(); }

void WriteStandardOutputDirect(std::string_view text) {
  StandardOutput();  // opens it, if nothing was written before
  standard_output_descriptor.Write(text.data(), text.size());
}

void SkipStandardInputLine() {
  for (;;) {
    char byte = 0;
    const ssize_t count = read(STDIN_FILENO, &byte, 1);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0 || byte == '\n' || byte == 26) return;
  }
}

}  // namespace platform
