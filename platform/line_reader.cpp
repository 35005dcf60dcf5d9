// Reads a text file as lines: LF ends a line, CR bytes are dropped, Ctrl-Z at a line start ends the input.
#include "platform/line_reader.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "extract/block_marks.h"

namespace platform {
namespace {

using desctree::Line;
using desctree::LineStatus;
using desctree::MarkBlockSize;

constexpr char LineFeed = '\n';
constexpr char CarriageReturn = '\r';
constexpr char EndOfFileMark = 26;  // Ctrl-Z

/// The buffer holds whole blocks: the marks of its last one are made from all 64 bytes.
std::size_t WholeBlocks(std::size_t size) { return (size + MarkBlockSize - 1) / MarkBlockSize; }
/// Zero bytes before and after the buffer's blocks, for the bytes around them that the
/// marks are made from.
constexpr std::size_t BufferMargin = MarkBlockSize;
static_assert(desctree::MarkBytesBefore <= BufferMargin && desctree::MarkBytesAfter <= BufferMargin);
/// A word for each block and a spare one, always 0, for the block after the last.
std::size_t MarkWordsPerKind(std::size_t size) { return WholeBlocks(size) + 1; }

/// The address just after the call to this function: the call site names the place.
[[gnu::noinline]] std::uintptr_t CallSite() {
  return reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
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

LineReader::LineReader(ByteReader& input, std::size_t buffer_size, Selection selection)
    : input_(input),
      selection_(selection),
      buffer_size_(buffer_size > 0 ? buffer_size : 1),
      storage_(new char[BufferMargin + WholeBlocks(buffer_size_) * MarkBlockSize + BufferMargin]()),
      buffer_(storage_ + BufferMargin),
      mark_words_(new std::uint64_t[4 * MarkWordsPerKind(buffer_size_)]),
      marks_{mark_words_, mark_words_ + MarkWordsPerKind(buffer_size_),
             mark_words_ + 2 * MarkWordsPerKind(buffer_size_),
             mark_words_ + 3 * MarkWordsPerKind(buffer_size_)} {}

LineReader::~LineReader() {
  delete[] storage_;
  delete[] mark_words_;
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
  // Zeros after the bytes read, so that the last block marks nothing beyond them.
  marked_blocks_ = WholeBlocks(filled_);
  std::memset(buffer_ + filled_, 0, marked_blocks_ * MarkBlockSize + desctree::MarkBytesAfter - filled_);
  desctree::MarkBlocks(buffer_, marked_blocks_, marks_);
  marks_.line_feeds[marked_blocks_] = 0;
  marks_.carriage_returns[marked_blocks_] = 0;
  marks_.end_of_file_marks[marked_blocks_] = 0;
  marks_.tags[marked_blocks_] = 0;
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

inline std::uint64_t LineReader::LineEnds(std::size_t block) const {
  return marks_.line_feeds[block] | marks_.carriage_returns[block];
}

inline bool LineReader::TakeLineInPlace(Line& line) {
  if (selection_ == Selection::LinesTheScanNeeds) {
    position_ = desctree::NextLineToScan(marks_, marked_blocks_, position_);
  }
  if (position_ == filled_ || buffer_[position_] == EndOfFileMark) return false;
  // The first LF or CR from the line start, in the marks; none is marked past filled_.
  // Most lines end in the block they start in or the next: both are looked at, and the
  // nearer end is taken without a branch.
  const std::size_t block = position_ / MarkBlockSize;
  const std::uint64_t here = LineEnds(block) >> (position_ % MarkBlockSize);
  const std::uint64_t after = LineEnds(block + 1);
  std::size_t found;
  if ((here | after) != 0) {
    const std::size_t in_here = position_ + static_cast<std::size_t>(std::countr_zero(here));
    const std::size_t in_after =
        (block + 1) * MarkBlockSize + static_cast<std::size_t>(std::countr_zero(after));
    const std::size_t take_here = -static_cast<std::size_t>(here != 0);  // a mask, not a branch
    found = (in_here & take_here) | (in_after & ~take_here);
  } else {
    std::size_t further = block + 1;
    std::uint64_t ends = 0;
    while (ends == 0) {
      if (++further >= marked_blocks_) return false;
      ends = LineEnds(further);
    }
    found = further * MarkBlockSize + static_cast<std::size_t>(std::countr_zero(ends));
  }
  std::size_t next = found + 1;  // after LF
  if (buffer_[found] == CarriageReturn) {
    if (next == filled_ || buffer_[next] != LineFeed) return false;
    ++next;  // after CR LF
  }
  line = {{buffer_ + position_, found - position_}, marks_.tags, position_};
  position_ = next;
  return true;
}

LineStatus LineReader::NextLine(Line& line) {
  if (ended_) return final_status_;
  if (TakeLineInPlace(line)) return LineStatus::Line;
  return NextLineFromAnywhere(line);
}

// Kept out of NextLine, so that the usual line pays nothing for what this one needs.
[[gnu::noinline]] LineStatus LineReader::NextLineFromAnywhere(Line& line) {
  gathered_size_ = 0;
  bool at_line_start = true;
  for (;;) {
    if (position_ == filled_) {
      if (!Refill()) return Finish(LineStatus::ReadFailed);
      if (filled_ == 0) {
        if (at_line_start) return Finish(LineStatus::End);
        ended_ = true;  // the last line had no line end; the next call gives End
        gathered_size_ = DropCarriageReturns(gathered_, gathered_size_);
        line = {{gathered_, gathered_size_}};
        return LineStatus::Line;
      }
      if (at_line_start) {
        if (TakeLineInPlace(line)) return LineStatus::Line;  // with its marks
        if (position_ == filled_) continue;  // every line in the buffer was passed over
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
      line = {{start, DropCarriageReturns(start, length)}};  // in the buffer, without marks
      return LineStatus::Line;
    }
    if (!Gather(start, length)) return Finish(LineStatus::OutOfMemory);
    gathered_size_ = DropCarriageReturns(gathered_, gathered_size_);
    line = {{gathered_, gathered_size_}};
    return LineStatus::Line;
  }
}

}  // namespace platform
