// The block marks: every vector width marks exactly the LFs, CRs and equals signs, at
// every position of a block; and the walk over marks in a range.
#include "extract/block_marks.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/vector_widths.h"

namespace {

using desctree::BlockMarks;
using desctree::MarkBlockSize;
using desctree::VectorWidth;

/// Every byte value at every position of a block (256 blocks, byte b + i at position i),
/// then blocks of only LF, only CR and only '='.
std::string EveryByteAtEveryPosition() {
  std::string bytes;
  for (int block = 0; block < 256; ++block) {
    for (std::size_t i = 0; i < MarkBlockSize; ++i) bytes += static_cast<char>((block + i) % 256);
  }
  for (const char c : {'\n', '\r', '='}) bytes += std::string(MarkBlockSize, c);
  return bytes;
}

std::uint64_t Expected(const std::string& bytes, std::size_t block, char wanted) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < MarkBlockSize; ++i) {
    if (bytes[block * MarkBlockSize + i] == wanted) bits |= std::uint64_t{1} << i;
  }
  return bits;
}

class MarkBlocksWidth : public desctree_test::VectorWidthCase {};

TEST_P(MarkBlocksWidth, MarksExactlyTheLineEndsAndEqualsSigns) {
  SkipUnlessCpuHasIt();
  const std::string bytes = EveryByteAtEveryPosition();
  const std::size_t blocks = bytes.size() / MarkBlockSize;
  std::vector<std::uint64_t> lf(blocks, 1), cr(blocks, 1), eq(blocks, 1);
  desctree::UseVectorWidth(GetParam());

  desctree::MarkBlocks(bytes.data(), blocks, BlockMarks{lf.data(), cr.data(), eq.data()});
  desctree::UseVectorWidth(desctree::WidestVectorWidth());

  for (std::size_t b = 0; b < blocks; ++b) {
    SCOPED_TRACE("block " + std::to_string(b));
    EXPECT_EQ(lf[b], Expected(bytes, b, '\n'));
    EXPECT_EQ(cr[b], Expected(bytes, b, '\r'));
    EXPECT_EQ(eq[b], Expected(bytes, b, '='));
  }
  EXPECT_EQ(lf[blocks - 3], ~std::uint64_t{0});
  EXPECT_EQ(eq[blocks - 1], ~std::uint64_t{0});
}

TEST_P(MarkBlocksWidth, NoBlocksWritesNothing) {
  SkipUnlessCpuHasIt();
  std::uint64_t lf = 7, cr = 7, eq = 7;
  desctree::UseVectorWidth(GetParam());

  desctree::MarkBlocks("\n\r=", 0, BlockMarks{&lf, &cr, &eq});
  desctree::UseVectorWidth(desctree::WidestVectorWidth());

  EXPECT_EQ(lf + cr + eq, 21u);
}

INSTANTIATE_TEST_SUITE_P(Widths, MarkBlocksWidth, testing::ValuesIn(desctree_test::AllVectorWidths()),
                         [](const auto& info) { return std::string(desctree::VectorWidthName(info.param)); });

TEST(VectorWidths, PlainIsEverywhereAndTheWidestIsOneThisProcessorHas) {
  EXPECT_TRUE(desctree::CpuHasVectorWidth(VectorWidth::Plain));
  EXPECT_TRUE(desctree::CpuHasVectorWidth(desctree::WidestVectorWidth()));
#if defined(__x86_64__)
  EXPECT_TRUE(desctree::CpuHasVectorWidth(VectorWidth::Sse2));  // part of every x86-64 processor
#endif
}

// ---- ForEachMark ---------------------------------------------------------------------

struct RangeCase {
  const char* name;
  std::size_t from;
  std::size_t to;
  std::vector<std::size_t> visited;
};

void PrintTo(const RangeCase& tc, std::ostream* os) { *os << tc.name; }

class ForEachMarkRange : public testing::TestWithParam<RangeCase> {};

TEST_P(ForEachMarkRange, VisitsTheSetBitsInTheRangeInOrder) {
  // Bits 0, 5, 63 of the first word; 64, 100, 127 of the second; 128 and 191 of the third.
  const std::uint64_t marks[] = {1 | 1ull << 5 | 1ull << 63, 1 | 1ull << 36 | 1ull << 63,
                                 1 | 1ull << 63};
  std::vector<std::size_t> visited;

  desctree::ForEachMark(marks, GetParam().from, GetParam().to,
                        [&](std::size_t bit) { visited.push_back(bit); });

  EXPECT_EQ(visited, GetParam().visited);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, ForEachMarkRange,
    testing::Values(RangeCase{"Empty", 5, 5, {}}, RangeCase{"Reversed", 6, 5, {}},
                    RangeCase{"OneBit", 5, 6, {5}}, RangeCase{"EndExcluded", 0, 5, {0}},
                    RangeCase{"WholeFirstWord", 0, 64, {0, 5, 63}},
                    RangeCase{"AcrossAWordEnd", 63, 65, {63, 64}},
                    RangeCase{"ThreeWords", 1, 192, {5, 63, 64, 100, 127, 128, 191}},
                    RangeCase{"InsideTheLastWord", 129, 191, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
