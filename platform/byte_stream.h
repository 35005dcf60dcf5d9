// Raw byte input and output beneath the buffered text reader and writer.
#pragma once

#include <cstddef>

#include "platform/error.h"

namespace platform {

struct ReadResult {
  std::size_t count = 0;  // bytes read; 0 without an error is the end of the input
  Error error;
};

class ByteReader {
 public:
  virtual ReadResult Read(char* buffer, std::size_t size) = 0;

 protected:
  ~ByteReader() = default;
};

class ByteWriter {
 public:
  /// Writes all `size` bytes, or fails.
  virtual Error Write(const char* data, std::size_t size) = 0;

 protected:
  ~ByteWriter() = default;
};

}  // namespace platform
