// Byte streams in memory for the benchmarks: a reader over a text, a writer that discards.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/byte_stream.h"

namespace desctree::bench {

/// Gives `text` as a file would: as much as the caller asks for, then 0 at its end.
class MemoryReader final : public platform::ByteReader {
 public:
  explicit MemoryReader(std::string_view text) : text_(text) {}

  platform::ReadResult Read(char* buffer, std::size_t size) override {
    const std::size_t count = std::min(size, text_.size());
    std::memcpy(buffer, text_.data(), count);
    text_.remove_prefix(count);
    return {count, {}};
  }

 private:
  std::string_view text_;
};

/// Takes every write and keeps only the count of bytes.
class NullWriter final : public platform::ByteWriter {
 public:
  platform::Error Write(const char*, std::size_t size) override {
    bytes_ += size;
    return {};
  }
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t bytes_ = 0;
};

}  // namespace desctree::bench
