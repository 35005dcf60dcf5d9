// Text output through a buffer of 128 bytes.
#pragma once

#include <cstddef>
#include <string_view>

#include "extract/output_sink.h"
#include "platform/byte_stream.h"

namespace platform {

/// Fills a 128-byte buffer in order and writes it whole each time it is full; Flush writes
/// the 0 to 127 bytes left (nothing when none are). In line mode, as for a console, the
/// buffer is also written out at every LF. A failed write loses the buffer and the rest
/// of the text being written; Write then returns false and error() says why. Later writes
/// start again from an empty buffer.
class BufferedWriter final : public desctree::OutputSink {
 public:
  static constexpr std::size_t BufferSize = 128;
  enum class Mode { Block, Line };

  explicit BufferedWriter(ByteWriter& output, Mode mode = Mode::Block)
      : output_(output), mode_(mode) {}

  bool Write(std::string_view text) override;
  bool Flush();
  Error error() const { return error_; }

 private:
  ByteWriter& output_;
  Mode mode_;
  char buffer_[BufferSize];
  std::size_t used_ = 0;
  Error error_;
};

}  // namespace platform
