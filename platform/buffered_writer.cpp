// Text output through a buffer of 128 bytes, written whole when full.
#include "platform/buffered_writer.h"

#include <cstring>

namespace platform {

bool BufferedWriter::Flush() {
  if (used_ == 0) return true;
  const Error error = output_.Write(buffer_, used_);
  used_ = 0;  // on failure these bytes are lost; they are not written again
  if (error) {
    error_ = error;
    return false;
  }
  return true;
}

bool BufferedWriter::Write(std::string_view text) {
  if (mode_ == Mode::Block && text.size() < BufferSize - used_) {  // fits, and fills nothing
    std::memcpy(buffer_ + used_, text.data(), text.size());
    used_ += text.size();
    return true;
  }
  while (!text.empty()) {
    std::size_t take = BufferSize - used_;
    if (take > text.size()) take = text.size();
    bool line_end = false;
    if (mode_ == Mode::Line) {
      if (const void* lf = std::memchr(text.data(), '\n', take)) {
        take = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1;
        line_end = true;
      }
    }
    std::memcpy(buffer_ + used_, text.data(), take);
    used_ += take;
    text.remove_prefix(take);
    if ((used_ == BufferSize || line_end) && !Flush()) return false;
  }
  return true;
}

}  // namespace platform
