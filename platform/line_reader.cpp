// Reads a text file as lines: LF ends a line, CR bytes are dropped, Ctrl-Z at a line start ends the input.
#include "platform/line_reader.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {
namespace {

using desctree::LineStatus;

constexpr char LineFeed = '\n';
constexpr char CarriageReturn = '\r';
constexpr char EndOfFileMark = 26;  // Ctrl-Z
constexpr std::size_t BlockSize = 16;  // bytes looked at in one step; the buffer has this much spare

/// The address just after the call to this function: the call site names the place.
[[gnu::noinline]] std::uintptr_t CallSite() {
  return reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
}

/// The first LF or CR in [from, to), or `to` when there is none. Whole blocks are read, up
/// to BlockSize - 1 bytes beyond `to`, which the buffer's spare room allows.
const char* FindLineFeedOrCarriageReturn(const char* from, const char* to) {
#if defined(__SSE2__)
  const __m128i line_feed = _mm_set1_epi8(LineFeed);
  const __m128i carriage_return = _mm_set1_epi8(CarriageReturn);
  for (const char* block = from; block < to; block += BlockSize) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    const __m128i found = _mm_or_si128(_mm_cmpeq_epi8(bytes, line_feed),
                                       _mm_cmpeq_epi8(bytes, carriage_return));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(found))) {
      const char* const first = block + std::countr_zero(mask);
      return first < to ? first : to;
    }
  }
  return to;
#else
  const auto size = static_cast<std::size_t>(to - from);
  const auto* line_feed = static_cast<const char*>(std::memchr(from, LineFeed, size));
  const std::size_t before = line_feed != nullptr ? static_cast<std::size_t>(line_feed - from) : size;
  const auto* carriage_return = static_cast<const char*>(std::memchr(from, CarriageReturn, before));
  return carriage_return != nullptr ? carriage_return : from + before;
#endif
}

/// Drops every CR from `text` in place; returns the new size.
std::size_t DropCarriageReturns(char* text, std::size_t size) {
  if (size > 0 && text[size - 1] == CarriageReturn) --size;  // the usual CR LF line end
  char* first = static_cast<char*>(std::memchr(text, CarriageReturn, size));
  if (first == nullptr) return size;
  char* kept = first;
  for (const char* p = first + 1; p != text + size; ++p) {
    if (*p != CarriageReturn) *kept++ = *p;
  }
  return static_cast<std::size_t>(kept - text);
}

}  // namespace

LineReader::LineReader(ByteReader& input, std::size_t buffer_size)
    : input_(input),
      buffer_(new char[(buffer_size > 0 ? buffer_size : 1) + BlockSize]()),
      buffer_size_(buffer_size > 0 ? buffer_size : 1) {}

LineReader::~LineReader() {
  delete[] buffer_;
  std::free(gathered_);
}

LineStatus LineReader::Finish(LineStatus status) {
  ended_ = true;
  final_status_ = status;
  return status;
}

bool LineReader::Refill() {
  const ReadResult result = input_.Read(buffer_, buffer_size_);
  position_ = 0;
  filled_ = result.error ? 0 : result.count;
  read_error_ = result.error;
  return !result.error;
}

bool LineReader::GrowGathered(std::size_t needed) {
  std::size_t capacity = gathered_capacity_ > 0 ? gathered_capacity_ : 4096;
  while (capacity < needed) {
    capacity = capacity <= SIZE_MAX / 2 ? capacity * 2 : needed;
  }
  void* grown = std::realloc(gathered_, capacity);
  if (grown == nullptr && capacity > needed) {
    capacity = needed;  // doubling asked for more than the line needs; try the least
    grown = std::realloc(gathered_, capacity);
  }
  if (grown == nullptr) {
    failed_allocation_site_ = CallSite();
    return false;
  }
  gathered_ = static_cast<char*>(grown);
  gathered_capacity_ = capacity;
  return true;
}

bool LineReader::Gather(const char* data, std::size_t size) {
  if (size > gathered_capacity_ - gathered_size_) {
    if (size > SIZE_MAX - gathered_size_ || !GrowGathered(gathered_size_ + size)) return false;
  }
  std::memcpy(gathered_ + gathered_size_, data, size);
  gathered_size_ += size;
  return true;
}

inline bool LineReader::TakeLineInPlace(std::string_view& line) {
  if (position_ == filled_ || buffer_[position_] == EndOfFileMark) return false;
  const char* const start = buffer_ + position_;
  const char* const end = buffer_ + filled_;
  const char* const found = FindLineFeedOrCarriageReturn(start, end);
  std::size_t line_end = 1;  // LF
  if (found == end) return false;
  if (*found == CarriageReturn) {
    if (found + 1 == end || found[1] != LineFeed) return false;
    line_end = 2;  // CR LF
  }
  const auto length = static_cast<std::size_t>(found - start);
  line = {start, length};
  position_ += length + line_end;
  return true;
}

LineStatus LineReader::NextLine(std::string_view& line) {
  if (ended_) return final_status_;
  if (TakeLineInPlace(line)) return LineStatus::Line;
  return NextLineFromAnywhere(line);
}

// Kept out of NextLine, so that the usual line pays nothing for what this one needs.
[[gnu::noinline]] LineStatus LineReader::NextLineFromAnywhere(std::string_view& line) {
  gathered_size_ = 0;
  bool at_line_start = true;
  for (;;) {
    if (position_ == filled_) {
      if (!Refill()) return Finish(LineStatus::ReadFailed);
      if (filled_ == 0) {
        if (at_line_start) return Finish(LineStatus::End);
        ended_ = true;  // the last line had no line end; the next call gives End
        gathered_size_ = DropCarriageReturns(gathered_, gathered_size_);
        line = {gathered_, gathered_size_};
        return LineStatus::Line;
      }
    }
    if (at_line_start && buffer_[position_] == EndOfFileMark) return Finish(LineStatus::End);
    at_line_start = false;

    char* const start = buffer_ + position_;
    const std::size_t available = filled_ - position_;
    char* const line_feed = static_cast<char*>(std::memchr(start, LineFeed, available));
    if (line_feed == nullptr) {
      if (!Gather(start, available)) return Finish(LineStatus::OutOfMemory);
      position_ = filled_;
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(line_feed - start);
    position_ += length + 1;
    if (gathered_size_ == 0) {
      line = {start, DropCarriageReturns(start, length)};  // the whole line is in the buffer
      return LineStatus::Line;
    }
    if (!Gather(start, length)) return Finish(LineStatus::OutOfMemory);
    gathered_size_ = DropCarriageReturns(gathered_, gathered_size_);
    line = {gathered_, gathered_size_};
    return LineStatus::Line;
  }
}

}  // namespace platform
