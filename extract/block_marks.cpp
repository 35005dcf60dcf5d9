// The block marks, one function for each vector width, chosen at run time. Every x86
// function is compiled for its own instruction set alone (gnu::target), so that one
// program runs on any x86 processor and uses what that processor has.
#include "extract/block_marks.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#if defined(__x86_64__) || defined(__i386__)
// Defined only on x86 builds; elsewhere only the plain function and the Plain width exist.
#define DESCTREE_X86_VECTORS 1
#include <immintrin.h>
#endif

namespace desctree {
namespace {

constexpr char LineFeed = '\n';
constexpr char CarriageReturn = '\r';
constexpr char EndOfFileMark = 26;  // Ctrl-Z
constexpr char EqualsSign = '=';

using MarkFunction = void (*)(const char*, std::size_t, const BlockMarks&);

/// Whether `at` is the equals sign of "MH = ", "MN = " or "UI = ".
bool IsTagEquals(const char* at) {
  // Reads from three bytes before `at` to one byte after it, so every block passed in needs three
  // readable bytes before it and one after. In "MN = ", the bit is set at the '='.
  const bool blanks = at[0] == EqualsSign && at[-1] == ' ' && at[1] == ' ';
  const bool m = at[-3] == 'M' && (at[-2] == 'H' || at[-2] == 'N');
  const bool u = at[-3] == 'U' && at[-2] == 'I';
  return blanks && (m || u);
}

// One bit per byte: bit i of each word stands for byte i of block b. A line feed at byte 5 of
// block 2 sets bit 5 of line_feeds[2].
void MarkBlocksPlain(const char* bytes, std::size_t block_count, const BlockMarks& marks) {
  for (std::size_t b = 0; b < block_count; ++b) {
    const char* const block = bytes + b * MarkBlockSize;
    std::uint64_t line_feeds = 0;
    std::uint64_t carriage_returns = 0;
    std::uint64_t end_of_file_marks = 0;
    std::uint64_t tags = 0;
    for (std::size_t i = 0; i < MarkBlockSize; ++i) {
      const std::uint64_t bit = std::uint64_t{1} << i;
      line_feeds |= block[i] == LineFeed ? bit : 0;
      carriage_returns |= block[i] == CarriageReturn ? bit : 0;
      end_of_file_marks |= block[i] == EndOfFileMark ? bit : 0;
      tags |= IsTagEquals(block + i) ? bit : 0;
    }
    marks.line_feeds[b] = line_feeds;
    marks.carriage_returns[b] = carriage_returns;
    marks.end_of_file_marks[b] = end_of_file_marks;
    marks.tags[b] = tags;
  }
}

#if defined(DESCTREE_X86_VECTORS)
// The helpers are always inlined, so that no vector is passed across a call: 64-bit
// Windows would pass it through stack memory that it does not align for 32 or 64 bytes.

/// The marks of the 16 bytes at `at`, in the low 16 bits of each.
struct PieceMarks {
  // Each field holds as many bits as its piece has bytes: 16 from SSE2, 32 from AVX2.
  unsigned line_feeds, carriage_returns, end_of_file_marks, tags;
};

[[gnu::target("sse2"), gnu::always_inline]] inline __m128i Sse2Equal(const char* at, char wanted) {
  return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), _mm_set1_epi8(wanted));
}

// movemask takes the top bit of each compared byte, which is all ones on a match, giving one bit
// per byte.
[[gnu::target("sse2"), gnu::always_inline]] inline unsigned Sse2Bits(__m128i bytes) {
  return static_cast<unsigned>(_mm_movemask_epi8(bytes));
}

// Runs the same test as IsTagEquals on 16 positions at once, using loads that start from at - 3 to
// at + 1.
[[gnu::target("sse2"), gnu::always_inline]] inline PieceMarks Sse2Piece(const char* at) {
  const __m128i blanks = _mm_and_si128(
      Sse2Equal(at, EqualsSign), _mm_and_si128(Sse2Equal(at - 1, ' '), Sse2Equal(at + 1, ' ')));
  const __m128i m = _mm_and_si128(Sse2Equal(at - 3, 'M'),
                                  _mm_or_si128(Sse2Equal(at - 2, 'H'), Sse2Equal(at - 2, 'N')));
  const __m128i u = _mm_and_si128(Sse2Equal(at - 3, 'U'), Sse2Equal(at - 2, 'I'));
  return {Sse2Bits(Sse2Equal(at, LineFeed)), Sse2Bits(Sse2Equal(at, CarriageReturn)),
          Sse2Bits(Sse2Equal(at, EndOfFileMark)), Sse2Bits(_mm_and_si128(blanks, _mm_or_si128(m, u)))};
}

[[gnu::target("sse2")]] void MarkBlocksSse2(const char* bytes, std::size_t block_count,
                                            const BlockMarks& marks) {
  for (std::size_t b = 0; b < block_count; ++b) {
    std::uint64_t line_feeds = 0;
    std::uint64_t carriage_returns = 0;
    std::uint64_t end_of_file_marks = 0;
    std::uint64_t tags = 0;
    // Piece k covers bytes 16k to 16k + 15 of the block, so its bits are shifted up by 16k. A
    // carriage return at byte 37 is bit 5 of piece 2 and becomes bit 37.
    for (unsigned piece = 0; piece < 4; ++piece) {
      const PieceMarks p = Sse2Piece(bytes + b * MarkBlockSize + 16 * piece);
      line_feeds |= std::uint64_t{p.line_feeds} << (16 * piece);
      carriage_returns |= std::uint64_t{p.carriage_returns} << (16 * piece);
      end_of_file_marks |= std::uint64_t{p.end_of_file_marks} << (16 * piece);
      tags |= std::uint64_t{p.tags} << (16 * piece);
    }
    marks.line_feeds[b] = line_feeds;
    marks.carriage_returns[b] = carriage_returns;
    marks.end_of_file_marks[b] = end_of_file_marks;
    marks.tags[b] = tags;
  }
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Avx2Equal(const char* at, char wanted) {
  return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
                           _mm256_set1_epi8(wanted));
}

[[gnu::target("avx2"), gnu::always_inline]] inline unsigned Avx2Bits(__m256i bytes) {
  return static_cast<unsigned>(_mm256_movemask_epi8(bytes));
}

/// The marks of the 32 bytes at `at`, one bit per byte.
[[gnu::target("avx2"), gnu::always_inline]] inline PieceMarks Avx2Piece(const char* at) {
  const __m256i blanks = _mm256_and_si256(
      Avx2Equal(at, EqualsSign), _mm256_and_si256(Avx2Equal(at - 1, ' '), Avx2Equal(at + 1, ' ')));
  const __m256i m = _mm256_and_si256(
      Avx2Equal(at - 3, 'M'), _mm256_or_si256(Avx2Equal(at - 2, 'H'), Avx2Equal(at - 2, 'N')));
  const __m256i u = _mm256_and_si256(Avx2Equal(at - 3, 'U'), Avx2Equal(at - 2, 'I'));
  return {Avx2Bits(Avx2Equal(at, LineFeed)), Avx2Bits(Avx2Equal(at, CarriageReturn)),
          Avx2Bits(Avx2Equal(at, EndOfFileMark)),
          Avx2Bits(_mm256_and_si256(blanks, _mm256_or_si256(m, u)))};
}

[[gnu::target("avx2")]] void MarkBlocksAvx2(const char* bytes, std::size_t block_count,
                                            const BlockMarks& marks) {
  for (std::size_t b = 0; b < block_count; ++b) {
    const char* const block = bytes + b * MarkBlockSize;
    const PieceMarks low = Avx2Piece(block);
    const PieceMarks high = Avx2Piece(block + 32);
    // The low half's 32 bits fill bits 0 to 31, and the high half's bits fill 32 to 63.
    const auto join = [](unsigned low_bits, unsigned high_bits) {
      return std::uint64_t{low_bits} | std::uint64_t{high_bits} << 32;
    };
    marks.line_feeds[b] = join(low.line_feeds, high.line_feeds);
    marks.carriage_returns[b] = join(low.carriage_returns, high.carriage_returns);
    marks.end_of_file_marks[b] = join(low.end_of_file_marks, high.end_of_file_marks);
    marks.tags[b] = join(low.tags, high.tags);
  }
}

// The AVX-512BW byte compare gives a 64-bit mask directly, one bit per byte, with no movemask
// step.
[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline std::uint64_t Avx512Equal(
    const char* at, char wanted) {
  return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(at), _mm512_set1_epi8(wanted));
}

[[gnu::target("avx512f,avx512bw")]] void MarkBlocksAvx512(const char* bytes, std::size_t block_count,
                                                          const BlockMarks& marks) {
  for (std::size_t b = 0; b < block_count; ++b) {
    const char* const at = bytes + b * MarkBlockSize;
    // One compare per character covers the whole block. The unaligned loads at -3 and +1 need the
    // same readable margin as IsTagEquals.
    const std::uint64_t blanks =
        Avx512Equal(at, EqualsSign) & Avx512Equal(at - 1, ' ') & Avx512Equal(at + 1, ' ');
    const std::uint64_t m =
        Avx512Equal(at - 3, 'M') & (Avx512Equal(at - 2, 'H') | Avx512Equal(at - 2, 'N'));
    const std::uint64_t u = Avx512Equal(at - 3, 'U') & Avx512Equal(at - 2, 'I');
    marks.line_feeds[b] = Avx512Equal(at, LineFeed);
    marks.carriage_returns[b] = Avx512Equal(at, CarriageReturn);
    marks.end_of_file_marks[b] = Avx512Equal(at, EndOfFileMark);
    marks.tags[b] = blanks & (m | u);
  }
}
#endif

// Plain, and on non-x86 builds every width, falls to the plain function; CpuHasVectorWidth keeps
// the vector widths from being chosen there.
MarkFunction FunctionFor(VectorWidth width) {
  switch (width) {
#if defined(DESCTREE_X86_VECTORS)
    case VectorWidth::Sse2:
      return MarkBlocksSse2;
    case VectorWidth::Avx2:
      return MarkBlocksAvx2;
    case VectorWidth::Avx512:
      return MarkBlocksAvx512;
#endif
    default:
      return MarkBlocksPlain;
  }
}

// Null until the first MarkBlocks call picks the widest width, or until UseVectorWidth sets it.
MarkFunction mark_blocks = nullptr;  // chosen at the first call, or by UseVectorWidth

}  // namespace

bool CpuHasVectorWidth(VectorWidth width) {
#if defined(DESCTREE_X86_VECTORS)
  // Fills in the processor data that __builtin_cpu_supports reads.
  __builtin_cpu_init();
  switch (width) {
    case VectorWidth::Plain:
      return true;
    case VectorWidth::Sse2:
      return __builtin_cpu_supports("sse2");
    case VectorWidth::Avx2:  // also asks whether the system saves the 256-bit registers
      return __builtin_cpu_supports("avx2");
    case VectorWidth::Avx512:
      // The byte compares of the AVX-512 path need the BW extension on top of F.
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  }
  return false;
#else
  return width == VectorWidth::Plain;
#endif
}

VectorWidth WidestVectorWidth() {
  // Tries the widest first, so the first width found is the one returned; Plain is returned when
  // none is found.
  for (const VectorWidth width : {VectorWidth::Avx512, VectorWidth::Avx2, VectorWidth::Sse2}) {
    if (CpuHasVectorWidth(width)) return width;
  }
  return VectorWidth::Plain;
}

void UseVectorWidth(VectorWidth width) {
  // Only the tests and benchmarks choose a width. One the processor lacks would end in an
  // illegal instruction somewhere later: stop here instead, and say why.
  if (!CpuHasVectorWidth(width)) {
    std::fprintf(stderr, "UseVectorWidth: this processor has no %s\n", VectorWidthName(width));
    std::abort();
  }
  // Every later MarkBlocks call goes through this function until it is set again.
  mark_blocks = FunctionFor(width);
}

const char* VectorWidthName(VectorWidth width) {
  switch (width) {
    case VectorWidth::Plain:
      return "Plain";
    case VectorWidth::Sse2:
      return "SSE2";
    case VectorWidth::Avx2:
      return "AVX2";
    case VectorWidth::Avx512:
      return "AVX512";
  }
  // Returned for a value outside the four named widths.
  return "?";
}

void MarkBlocks(const char* bytes, std::size_t block_count, const BlockMarks& marks) {
  // Chosen lazily, so a program that never calls UseVectorWidth runs at the widest width the
  // processor has.
  if (mark_blocks == nullptr) UseVectorWidth(WidestVectorWidth());
  mark_blocks(bytes, block_count, marks);
}

namespace {

/// The bytes of block b that make the scan need their line.
std::uint64_t NeededBytes(const BlockMarks& marks, std::size_t b) {
  // Bit i is set when byte i + 1 is a line feed, and bit 63 takes bit 0 of block b + 1. The marks
  // must therefore hold one block past the last one scanned.
  const std::uint64_t followed_by_line_feed =
      marks.line_feeds[b] >> 1 | marks.line_feeds[b + 1] << (MarkBlockSize - 1);
  // A carriage return counts only when no line feed follows it. A CR at bit 10 with an LF at bit
  // 11 is dropped, and so is a CR at bit 63 with a line feed at bit 0 of the next block.
  return marks.tags[b] | marks.end_of_file_marks[b] |
         (marks.carriage_returns[b] & ~followed_by_line_feed);
}

/// The start of the line that holds byte `at`: just after the last LF in [from, at), or
/// `from` when there is none.
std::size_t LineStartOf(const BlockMarks& marks, std::size_t from, std::size_t at) {
  std::size_t block = at / MarkBlockSize;
  // Keeps only the line feeds below `at` in its block. When `at` is a block's first byte the mask
  // is 0, and the search starts in the previous block.
  std::uint64_t before = marks.line_feeds[block] & ((std::uint64_t{1} << (at % MarkBlockSize)) - 1);
  while (before == 0) {
    // The search never goes below from's block; if no line feed is found down to there, the line
    // starts at `from`.
    if (block == from / MarkBlockSize) return from;
    before = marks.line_feeds[--block];
  }
  const std::size_t line_feed =
      block * MarkBlockSize + (MarkBlockSize - 1 - static_cast<std::size_t>(std::countl_zero(before)));
  // A line feed in from's block but before `from` does not count, and the line then starts at
  // `from`.
  return line_feed >= from ? line_feed + 1 : from;
}

}  // namespace

std::size_t NextLineToScan(const BlockMarks& marks, std::size_t block_count, std::size_t from) {
  std::size_t block = from / MarkBlockSize;
  // A `from` at or past the marked blocks comes back unchanged.
  if (block >= block_count) return from;
  // Needed bytes before `from` in its block are masked off: a `from` of 70 lies in block 1 and
  // clears bits 0 to 5.
  std::uint64_t needed = NeededBytes(marks, block) & (~std::uint64_t{0} << (from % MarkBlockSize));
  while (needed == 0) {
    // With no needed byte up to the end, the result is the start of the line that runs into the
    // end of the marked bytes, just after the last line feed.
    if (++block == block_count) return LineStartOf(marks, from, block_count * MarkBlockSize);
    needed = NeededBytes(marks, block);
  }
  // Otherwise the result is the start of the line holding the first needed byte, so the lines
  // before it are passed over. The result is never below `from`.
  return LineStartOf(marks, from, block * MarkBlockSize + static_cast<std::size_t>(std::countr_zero(needed)));
}

}  // namespace desctree
