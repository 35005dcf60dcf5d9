// The block marks: every vector width marks exactly the LFs, CRs, Ctrl-Zs and the equals
// signs of whole tags, at every position of a block and across block ends; the lines
// the scan needs; and the walk over marks in a range.
#include "extract/block_marks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/vector_widths.h"

namespace {

using desctree::BlockMarks;
using desctree::MarkBlockSize;
using desctree::VectorWidth;

/// Marks of whole blocks of `text`, made with the width in use, from a copy with zero
/// margins around it; and the same marks worked out byte by byte.
struct Marked {
  std::vector<std::uint64_t> line_feeds, carriage_returns, end_of_file_marks, tags;

  explicit Marked(std::string_view text) {
    const std::size_t blocks = (text.size() + MarkBlockSize - 1) / MarkBlockSize;
    std::string copy(MarkBlockSize + blocks * MarkBlockSize + MarkBlockSize, '\0');
    copy.replace(MarkBlockSize, text.size(), text);
    for (auto* marks : {&line_feeds, &carriage_returns, &end_of_file_marks, &tags}) {
      marks->assign(blocks + 1, 0);  // and the word of 0 after the last block
    }
    desctree::MarkBlocks(copy.data() + MarkBlockSize, blocks, View());
  }

  BlockMarks View() {
    return {line_feeds.data(), carriage_returns.data(), end_of_file_marks.data(), tags.data()};
  }
};

bool IsTagAt(std::string_view text, std::size_t i) {
  if (i < 3 || i + 1 >= text.size()) return false;
  const std::string_view tag = text.substr(i - 3, 5);
  return tag == "MH = " || tag == "MN = " || tag == "UI = ";
}

std::uint64_t Expected(std::string_view text, std::size_t block, char wanted) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < MarkBlockSize; ++i) {
    const std::size_t at = block * MarkBlockSize + i;
    const bool marked = wanted == '=' ? IsTagAt(text, at) : at < text.size() && text[at] == wanted;
    if (marked) bits |= std::uint64_t{1} << i;
  }
  return bits;
}

/// Every byte value at every position of a block (256 blocks, byte b + i at position i);
/// then blocks of LFs and of tags; then a long stream of the bytes that make tags and
/// near-tags, from a fixed seed, so that tags stand at every offset and across every
/// block end.
std::string MarkingInput() {
  std::string bytes;
  for (int block = 0; block < 256; ++block) {
    for (std::size_t i = 0; i < MarkBlockSize; ++i) bytes += static_cast<char>((block + i) % 256);
  }
  bytes += std::string(MarkBlockSize, '\n');
  for (int i = 0; i < 40; ++i) bytes += i % 3 == 0 ? "MH = " : i % 3 == 1 ? "MN = " : "UI = ";
  const char* const pieces[] = {"MH = ", "MN = ", "UI = ", "MH =", "UI", " = ", "M", "N", "=",
                                " ",     "\n",    "\r",    "\x1A", "mh = ", "UN = ", "MI = "};
  std::uint32_t state = 12345;
  while (bytes.size() < 64 * 600) {
    state = state * 1103515245u + 12345u;
    bytes += pieces[(state >> 16) % (sizeof pieces / sizeof pieces[0])];
  }
  return bytes;
}

class MarkBlocksWidth : public desctree_test::VectorWidthCase {};

TEST_P(MarkBlocksWidth, MarksExactlyTheLineEndsCtrlZsAndTags) {
  DESCTREE_SKIP_UNLESS_CPU_HAS(GetParam());
  const std::string bytes = MarkingInput();
  desctree::UseVectorWidth(GetParam());

  const Marked marks(bytes);
  desctree::UseVectorWidth(desctree::WidestVectorWidth());

  std::size_t tags = 0;
  for (std::size_t b = 0; b < marks.tags.size() - 1; ++b) {
    SCOPED_TRACE("block " + std::to_string(b));
    EXPECT_EQ(marks.line_feeds[b], Expected(bytes, b, '\n'));
    EXPECT_EQ(marks.carriage_returns[b], Expected(bytes, b, '\r'));
    EXPECT_EQ(marks.end_of_file_marks[b], Expected(bytes, b, 26));
    EXPECT_EQ(marks.tags[b], Expected(bytes, b, '='));
    tags += static_cast<std::size_t>(std::popcount(marks.tags[b]));
  }
  EXPECT_GT(tags, 40u + 1000u);  // the 40 in a row, and many in the stream
}

TEST_P(MarkBlocksWidth, NoBlocksWritesNothing) {
  DESCTREE_SKIP_UNLESS_CPU_HAS(GetParam());
  const char text[] = "MH = \n\r\x1A";
  std::uint64_t lf = 7, cr = 7, z = 7, tags = 7;
  desctree::UseVectorWidth(GetParam());

  desctree::MarkBlocks(text + 3, 0, BlockMarks{&lf, &cr, &z, &tags});
  desctree::UseVectorWidth(desctree::WidestVectorWidth());

  EXPECT_EQ(lf + cr + z + tags, 28u);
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

TEST(VectorWidths, AWidthTheProcessorLacksIsRefusedLoudly) {
  const auto& widths = desctree_test::AllVectorWidths();
  const auto lacking = std::find_if(widths.begin(), widths.end(), [](VectorWidth width) {
    return !desctree::CpuHasVectorWidth(width);
  });
  if (lacking == widths.end()) {
    GTEST_SKIP() << desctree_test::NoteSkipped("this processor has every width");
  }
  const std::string message = std::string("this processor has no ") + desctree::VectorWidthName(*lacking);
  EXPECT_DEATH(desctree::UseVectorWidth(*lacking), message);
}

// ---- NextLineToScan ------------------------------------------------------------------

struct NextLineCase {
  const char* name;
  std::string text;
  std::size_t from;
  std::size_t next;
};

void PrintTo(const NextLineCase& tc, std::ostream* os) { *os << tc.name; }

class NextLineToScan : public testing::TestWithParam<NextLineCase> {};

TEST_P(NextLineToScan, FindsTheFirstLineTheScanNeeds) {
  const NextLineCase& tc = GetParam();
  Marked marks(tc.text);

  EXPECT_EQ(desctree::NextLineToScan(marks.View(), marks.tags.size() - 1, tc.from), tc.next);
}

const std::string Filler = "RECTYPE = D\r\nAQ = AA AD\r\n";  // 25 bytes, nothing needed

INSTANTIATE_TEST_SUITE_P(
    Lines, NextLineToScan,
    testing::Values(
        NextLineCase{"TagOnTheFirstLine", "MH = A\nx\n", 0, 0},
        NextLineCase{"LinesWithoutTagsPassedOver", Filler + Filler + "MN = B\r\n", 0, 50},
        NextLineCase{"TagFarIntoItsLine", Filler + "xxxxxxxxUI = D1\n", 0, 25},
        NextLineCase{"FromALaterLine", "MH = A\nxx\nMN = B\n", 7, 10},
        NextLineCase{"TagAcrossABlockEnd", std::string(61, 'x') + "\nMH = A\n", 0, 62},
        NextLineCase{"LineAcrossBlocks", std::string(30, 'y') + "\n" + std::string(100, 'z') + "MN = 1\n",
                     0, 31},
        NextLineCase{"NoneThenTheLineAfterTheLastLineFeed", Filler + "partial MH", 0, 25},
        NextLineCase{"NoneAndNoLineFeed", "no line end here", 0, 0},
        NextLineCase{"NoneAndEndingWithLineFeed", Filler, 0, 25},
        NextLineCase{"NearTagsPassedOver", "MH =x\nmh = a\nMH  = b\nUH = c\nMI = d\nMN = e\n", 0, 35},
        NextLineCase{"CrInsideALine", Filler + "M\rH = x\n", 0, 25},
        NextLineCase{"CrAtTheEndOfTheMarks", Filler + "abc\r", 0, 25},
        // The CR is the last byte of block 0 and its LF the first of block 1.
        NextLineCase{"CrLfAcrossABlockEnd", std::string(63, 'x') + "\r\nMH = A\r\nMN = B\r\n", 0, 65},
        NextLineCase{"CtrlZAnywhere", Filler + "a\x1A" "b\n", 0, 25},
        NextLineCase{"CtrlZAtALineStart", Filler + "\x1A" "MH = A\n", 0, 25},
        NextLineCase{"FromTheEnd", Filler, 25, 25}),
    [](const auto& info) { return std::string(info.param.name); });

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
