// The block marks, one function for each vector width, chosen at run time. Every x86
// function is compiled for its own instruction set alone (gnu::target), so that one
// program runs on any x86 processor and uses what that processor has.
#include "extract/block_marks.h"

#include <initializer_list>

#if defined(__x86_64__) || defined(__i386__)
#define DESCTREE_X86_VECTORS 1
#include <immintrin.h>
#endif

namespace desctree {
namespace {

constexpr char LineFeed = '\n';
constexpr char CarriageReturn = '\r';
constexpr char EqualsSign = '=';

using MarkFunction = void (*)(const char*, std::size_t, const BlockMarks&);

void MarkBlocksPlain(const char* bytes, std::size_t block_count, const BlockMarks& marks) {
  for (std::size_t b = 0; b < block_count; ++b) {
    const char* const block = bytes + b * MarkBlockSize;
    std::uint64_t line_feeds = 0;
    std::uint64_t carriage_returns = 0;
    std::uint64_t equals_signs = 0;
    for (std::size_t i = 0; i < MarkBlockSize; ++i) {
      const std::uint64_t bit = std::uint64_t{1} << i;
      line_feeds |= block[i] == LineFeed ? bit : 0;
      carriage_returns |= block[i] == CarriageReturn ? bit : 0;
      equals_signs |= block[i] == EqualsSign ? bit : 0;
    }
    marks.line_feeds[b] = line_feeds;
    marks.carriage_returns[b] = carriage_returns;
    marks.equals_signs[b] = equals_signs;
  }
}

#if defined(DESCTREE_X86_VECTORS)
// The helpers are always inlined, so that no vector is ever passed or spilled across a
// call: 64-bit Windows does not align the stack for 32- and 64-byte vectors.

/// The bytes of a block, four vectors of 16, that equal `wanted`.
[[gnu::target("sse2"), gnu::always_inline]] inline std::uint64_t Sse2Equal(
    __m128i b0, __m128i b1, __m128i b2, __m128i b3, __m128i wanted) {
  const auto mask = [](int bits) { return static_cast<std::uint64_t>(static_cast<std::uint16_t>(bits)); };
  return mask(_mm_movemask_epi8(_mm_cmpeq_epi8(b0, wanted))) |
         mask(_mm_movemask_epi8(_mm_cmpeq_epi8(b1, wanted))) << 16 |
         mask(_mm_movemask_epi8(_mm_cmpeq_epi8(b2, wanted))) << 32 |
         mask(_mm_movemask_epi8(_mm_cmpeq_epi8(b3, wanted))) << 48;
}

[[gnu::target("sse2")]] void MarkBlocksSse2(const char* bytes, std::size_t block_count,
                                            const BlockMarks& marks) {
  const __m128i line_feed = _mm_set1_epi8(LineFeed);
  const __m128i carriage_return = _mm_set1_epi8(CarriageReturn);
  const __m128i equals_sign = _mm_set1_epi8(EqualsSign);
  for (std::size_t b = 0; b < block_count; ++b) {
    const auto* const block = reinterpret_cast<const __m128i*>(bytes + b * MarkBlockSize);
    const __m128i b0 = _mm_loadu_si128(block);
    const __m128i b1 = _mm_loadu_si128(block + 1);
    const __m128i b2 = _mm_loadu_si128(block + 2);
    const __m128i b3 = _mm_loadu_si128(block + 3);
    marks.line_feeds[b] = Sse2Equal(b0, b1, b2, b3, line_feed);
    marks.carriage_returns[b] = Sse2Equal(b0, b1, b2, b3, carriage_return);
    marks.equals_signs[b] = Sse2Equal(b0, b1, b2, b3, equals_sign);
  }
}

/// The bytes of a block, two vectors of 32, that equal `wanted`.
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint64_t Avx2Equal(__m256i low, __m256i high,
                                                                           __m256i wanted) {
  const auto mask = [](int bits) { return static_cast<std::uint64_t>(static_cast<std::uint32_t>(bits)); };
  return mask(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, wanted))) |
         mask(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, wanted))) << 32;
}

[[gnu::target("avx2")]] void MarkBlocksAvx2(const char* bytes, std::size_t block_count,
                                            const BlockMarks& marks) {
  const __m256i line_feed = _mm256_set1_epi8(LineFeed);
  const __m256i carriage_return = _mm256_set1_epi8(CarriageReturn);
  const __m256i equals_sign = _mm256_set1_epi8(EqualsSign);
  for (std::size_t b = 0; b < block_count; ++b) {
    const auto* const block = reinterpret_cast<const __m256i*>(bytes + b * MarkBlockSize);
    const __m256i low = _mm256_loadu_si256(block);
    const __m256i high = _mm256_loadu_si256(block + 1);
    marks.line_feeds[b] = Avx2Equal(low, high, line_feed);
    marks.carriage_returns[b] = Avx2Equal(low, high, carriage_return);
    marks.equals_signs[b] = Avx2Equal(low, high, equals_sign);
  }
}

[[gnu::target("avx512f,avx512bw")]] void MarkBlocksAvx512(const char* bytes, std::size_t block_count,
                                                          const BlockMarks& marks) {
  const __m512i line_feed = _mm512_set1_epi8(LineFeed);
  const __m512i carriage_return = _mm512_set1_epi8(CarriageReturn);
  const __m512i equals_sign = _mm512_set1_epi8(EqualsSign);
  for (std::size_t b = 0; b < block_count; ++b) {
    const __m512i block = _mm512_loadu_si512(bytes + b * MarkBlockSize);
    marks.line_feeds[b] = _mm512_cmpeq_epi8_mask(block, line_feed);
    marks.carriage_returns[b] = _mm512_cmpeq_epi8_mask(block, carriage_return);
    marks.equals_signs[b] = _mm512_cmpeq_epi8_mask(block, equals_sign);
  }
}
#endif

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

MarkFunction mark_blocks = nullptr;  // chosen at the first call, or by UseVectorWidth

}  // namespace

bool CpuHasVectorWidth(VectorWidth width) {
#if defined(DESCTREE_X86_VECTORS)
  __builtin_cpu_init();
  switch (width) {
    case VectorWidth::Plain:
      return true;
    case VectorWidth::Sse2:
      return __builtin_cpu_supports("sse2");
    case VectorWidth::Avx2:  // also asks whether the system saves the 256-bit registers
      return __builtin_cpu_supports("avx2");
    case VectorWidth::Avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  }
  return false;
#else
  return width == VectorWidth::Plain;
#endif
}

VectorWidth WidestVectorWidth() {
  for (const VectorWidth width : {VectorWidth::Avx512, VectorWidth::Avx2, VectorWidth::Sse2}) {
    if (CpuHasVectorWidth(width)) return width;
  }
  return VectorWidth::Plain;
}

void UseVectorWidth(VectorWidth width) { mark_blocks = FunctionFor(width); }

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
  return "?";
}

void MarkBlocks(const char* bytes, std::size_t block_count, const BlockMarks& marks) {
  if (mark_blocks == nullptr) UseVectorWidth(WidestVectorWidth());
  mark_blocks(bytes, block_count, marks);
}

}  // namespace desctree
