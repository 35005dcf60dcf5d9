// Memory stand-ins for the byte streams under the text reader and writer, for the tests and the fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/byte_stream.h"

namespace desctree_test {

/// An arbitrary host error code for the failures the stand-ins fake.
constexpr int FakeErrorCode = 5;

/// Hands out `bytes` in reads of at most `max_read` bytes. With `fail_at` set, every read
/// that starts at or after that offset fails, and a read never runs past it.
class MemoryByteReader final : public platform::ByteReader {
 public:
  static constexpr std::size_t NoFailure = SIZE_MAX;

  explicit MemoryByteReader(std::string bytes, std::size_t max_read = SIZE_MAX,
                            std::size_t fail_at = NoFailure)
      : bytes_(std::move(bytes)), max_read_(max_read), fail_at_(fail_at) {}

  platform::ReadResult Read(char* buffer, std::size_t size) override {
    ++reads_;
    if (offset_ >= fail_at_) return {0, platform::Error{FakeErrorCode}};
    std::size_t end = fail_at_ < bytes_.size() ? fail_at_ : bytes_.size();
    std::size_t count = end - offset_;
    if (count > size) count = size;
    if (count > max_read_) count = max_read_;
    std::memcpy(buffer, bytes_.data() + offset_, count);
    offset_ += count;
    return {count, {}};
  }

  int reads() const { return reads_; }

 private:
  std::string bytes_;
  std::size_t max_read_;
  std::size_t fail_at_;
  std::size_t offset_ = 0;
  int reads_ = 0;
};

/// Keeps every write as one string. With `fail_on` set, that write (counted from 1) fails;
/// it is still recorded, so tests can see what was attempted.
class RecordingByteWriter final : public platform::ByteWriter {
 public:
  explicit RecordingByteWriter(int fail_on = 0) : fail_on_(fail_on) {}

  platform::Error Write(const char* data, std::size_t size) override {
    writes.emplace_back(data, size);
    if (static_cast<int>(writes.size()) == fail_on_) return platform::Error{FakeErrorCode};
    return {};
  }

  /// The sizes of the writes, in order.
  std::vector<std::size_t> Sizes() const {
    std::vector<std::size_t> sizes;
    for (const std::string& write : writes) sizes.push_back(write.size());
    return sizes;
  }

  /// Everything that was written successfully, as one byte stream.
  std::string Stream() const {
    std::string stream;
    for (std::size_t i = 0; i < writes.size(); ++i) {
      if (static_cast<int>(i) + 1 != fail_on_) stream += writes[i];
    }
    return stream;
  }

  std::vector<std::string> writes;

 private:
  int fail_on_;
};

}  // namespace desctree_test
