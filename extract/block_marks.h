// Bit masks of the bytes that the line rules and the tag tests look for, made 64 bytes at
// a time with the widest vector instructions the processor has. The line reader finds its
// line ends in them, and the lines it may pass over; the scan finds its tags in them; so
// each byte of the input is looked at once.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace desctree {

constexpr std::size_t MarkBlockSize = 64;
/// MarkBlocks reads this many bytes before the first block and after the last: a tag's
/// equals sign has three characters before it and one after.
constexpr std::size_t MarkBytesBefore = 3;
constexpr std::size_t MarkBytesAfter = 1;

/// For block b (bytes 64b to 64b + 63), word b of each array holds one bit per byte, bit i
/// for byte 64b + i: set where that byte is an LF, a CR, a Ctrl-Z, or the equals sign of
/// a whole tag "MH = ", "MN = " or "UI = ".
struct BlockMarks {
  std::uint64_t* line_feeds;
  std::uint64_t* carriage_returns;
  std::uint64_t* end_of_file_marks;
  std::uint64_t* tags;
};

/// Marks `block_count` whole blocks of 64 bytes from `bytes`, with the vector width in
/// use. Reads MarkBytesBefore bytes before `bytes` and MarkBytesAfter after the blocks.
void MarkBlocks(const char* bytes, std::size_t block_count, const BlockMarks& marks);

/// The start of the first line at or after `from` (a line start) that the scan must see:
/// one that holds a tag, a CR not followed by an LF (dropped, it may join a tag), or a
/// Ctrl-Z (at a line start, it ends the input). Where no line that ends within the marked
/// `block_count` blocks holds any, the start of the line after the last LF. The marks
/// hold a word of 0 after the last block.
std::size_t NextLineToScan(const BlockMarks& marks, std::size_t block_count, std::size_t from);

enum class VectorWidth {
  Plain,   // one byte at a time, on any processor
  Sse2,    // 16 bytes
  Avx2,    // 32 bytes
  Avx512,  // 64 bytes (AVX-512 F and BW)
};

/// Whether this processor (and its operating system) can run `width`.
bool CpuHasVectorWidth(VectorWidth width);
/// The widest width the processor has; MarkBlocks uses it unless told otherwise.
VectorWidth WidestVectorWidth();
/// Makes MarkBlocks use `width`. Every width gives the same marks; the tests run each one
/// through this. A width the processor lacks is refused: a message on standard error, then
/// abort().
void UseVectorWidth(VectorWidth width);
const char* VectorWidthName(VectorWidth width);

/// Calls `visit(p)` for every set bit p, counted from bit 0 of `marks[0]`, with
/// from <= p < to.
template <typename Visit>
inline void ForEachMark(const std::uint64_t* marks, std::size_t from, std::size_t to, Visit visit) {
  if (from >= to) return;
  std::size_t block = from / MarkBlockSize;
  const std::size_t last = (to - 1) / MarkBlockSize;
  std::uint64_t bits = marks[block] & (~std::uint64_t{0} << (from % MarkBlockSize));
  for (;;) {
    if (block == last) bits &= ~std::uint64_t{0} >> (MarkBlockSize - 1 - (to - 1) % MarkBlockSize);
    for (; bits != 0; bits &= bits - 1) {
      visit(block * MarkBlockSize + static_cast<std::size_t>(std::countr_zero(bits)));
    }
    if (block == last) return;
    bits = marks[++block];
  }
}

}  // namespace desctree
