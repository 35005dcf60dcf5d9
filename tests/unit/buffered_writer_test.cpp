// The 128-byte output buffer: when it writes, what a failed write loses, and the tree
// table written through it.
#include "platform/buffered_writer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "extract/tree_table_output.h"
#include "tests/support/memory_streams.h"
#include "tests/support/reused_tables.h"

namespace {

using desctree_test::FakeErrorCode;
using desctree_test::RecordingByteWriter;
using platform::BufferedWriter;
using Mode = BufferedWriter::Mode;

// One run of the writer: the pieces passed to Write in turn, the writes they must have made once
// all are passed, and what Flush must add.
struct WritingCase {
  const char* name;
  Mode mode;
  std::vector<std::string> pieces;
  std::vector<std::string> writes_before_flush;
  std::string written_by_flush;  // empty: Flush writes nothing
};

void PrintTo(const WritingCase& tc, std::ostream* os) { *os << tc.name; }

// Letters cycling from `first`, so each offset reads differently: Text(28) is a to z, then a and
// b.
std::string Text(std::size_t size, char first = 'a') {
  std::string text(size, ' ');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(first + i % 26);
  return text;
}

// sevens cuts the 300 bytes into 42 pieces of 7 and one of 6. lines is 7 + 130 + 7 = 144 bytes: in
// line mode its first line goes at its LF, the 130 letters fill the buffer at 128 and go then, and
// the last two letters with CR LF make a 4-byte write at that LF.
std::vector<WritingCase> WritingCases() {
  const std::string t300 = Text(300);
  const std::string t256 = Text(256);
  std::vector<std::string> sevens;
  for (std::size_t at = 0; at < t300.size(); at += 7) sevens.push_back(t300.substr(at, 7));
  const std::string lines = "Begin\r\n" + Text(130) + "\r\nEnd\r\n";
  // In block mode a write happens only when the buffer reaches 128 bytes; in line mode also at
  // each LF, taking the buffer up to and including it.
  return {
      {"BlockNothingWritten", Mode::Block, {}, {}, ""},
      {"BlockUnderOneBuffer", Mode::Block, {"Begin\r\n", "End\r\n"}, {}, "Begin\r\nEnd\r\n"},
      {"BlockSmallPieces", Mode::Block, sevens, {t300.substr(0, 128), t300.substr(128, 128)},
       t300.substr(256)},
      {"BlockOnePieceOfSeveralBuffers", Mode::Block, {t300},
       {t300.substr(0, 128), t300.substr(128, 128)}, t300.substr(256)},
      {"BlockExactBuffersLeaveNothingForFlush", Mode::Block, {t256.substr(0, 100), t256.substr(100)},
       {t256.substr(0, 128), t256.substr(128)}, ""},
      // The piece that makes the buffer full writes it at once, not at the next piece.
      {"BlockPieceOneShortOfFullWritesNothing", Mode::Block, {t300.substr(0, 100), t300.substr(100, 27)},
       {}, t300.substr(0, 127)},
      {"BlockPieceFillingTheBufferWritesIt", Mode::Block, {t300.substr(0, 100), t300.substr(100, 28)},
       {t300.substr(0, 128)}, ""},
      {"BlockPieceOnePastFullWritesTheBuffer", Mode::Block,
       {t300.substr(0, 100), t300.substr(100, 29)}, {t300.substr(0, 128)}, t300.substr(128, 1)},
      {"BlockIgnoresLineEnds", Mode::Block, {"a\n", "b\r\n", "\n"}, {}, "a\nb\r\n\n"},
      {"LineWritesAtEachLineFeed", Mode::Line, {"Begin\r\n", "End\r\n"}, {"Begin\r\n", "End\r\n"},
       ""},
      {"LineSeveralLinesInOnePiece", Mode::Line, {"a\nb\r\nc"}, {"a\n", "b\r\n"}, "c"},
      {"LineFullBufferBeforeItsLineFeed", Mode::Line, {lines},
       {"Begin\r\n", lines.substr(7, 128), lines.substr(135, 4), "End\r\n"}, ""},
      {"LineLineFeedAsLastBufferByte", Mode::Line, {Text(127) + "\nx"}, {Text(127) + "\n"}, "x"},
  };
}

class BufferedWriting : public testing::TestWithParam<WritingCase> {};

TEST_P(BufferedWriting, WritesFullBuffersThenTheRestAtFlush) {
  const WritingCase& tc = GetParam();
  RecordingByteWriter output;
  BufferedWriter writer(output, tc.mode);

  // A refused piece stops the case before the writes are compared.
  for (const std::string& piece : tc.pieces) ASSERT_TRUE(writer.Write(piece));
  EXPECT_EQ(output.writes, tc.writes_before_flush);

  ASSERT_TRUE(writer.Flush());
  std::vector<std::string> all = tc.writes_before_flush;
  // An empty written_by_flush stands for no write at all, not an empty one.
  if (!tc.written_by_flush.empty()) all.push_back(tc.written_by_flush);
  EXPECT_EQ(output.writes, all);
  EXPECT_FALSE(writer.error());

  // The buffer is empty now, so a second Flush must make no write.
  ASSERT_TRUE(writer.Flush());
  EXPECT_EQ(output.writes.size(), all.size()) << "a second Flush writes nothing";
}

INSTANTIATE_TEST_SUITE_P(Modes, BufferedWriting, testing::ValuesIn(WritingCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BufferedWriterFailure, LosesTheBufferAndTheRestOfTheText) {
  // The first write to the stream fails.
  RecordingByteWriter output(1);
  BufferedWriter writer(output);
  ASSERT_TRUE(writer.Write(Text(100)));

  // The 100 bytes and the first 28 of this piece make the 128 of the failing write; the other 172
  // are dropped rather than kept, as the later Stream shows.
  EXPECT_FALSE(writer.Write(Text(200, 'A')));  // fills the buffer at its 28th byte
  EXPECT_EQ(output.Sizes(), (std::vector<std::size_t>{128}));
  EXPECT_EQ(writer.error().code, FakeErrorCode);

  EXPECT_TRUE(writer.Write("next"));
  EXPECT_TRUE(writer.Flush());
  EXPECT_EQ(output.writes.back(), "next");
  // Stream leaves out the failed write, so only "next" reached the stream.
  EXPECT_EQ(output.Stream(), "next");
  EXPECT_EQ(writer.error().code, FakeErrorCode) << "a later success keeps the code";
}

TEST(BufferedWriterFailure, LineModeLosesTheLinesAfterTheFailedOne) {
  RecordingByteWriter output(1);
  BufferedWriter writer(output, Mode::Line);

  // The write of "one\n" fails, and "two\n" and "three" are lost with it.
  EXPECT_FALSE(writer.Write("one\ntwo\nthree"));
  EXPECT_EQ(output.writes, (std::vector<std::string>{"one\n"}));

  EXPECT_TRUE(writer.Write("four\n"));
  EXPECT_EQ(output.Stream(), "four\n");
  EXPECT_EQ(writer.error().code, FakeErrorCode);
}

TEST(BufferedWriterFailure, FailedFlushLosesTheRest) {
  RecordingByteWriter output(1);
  BufferedWriter writer(output);
  ASSERT_TRUE(writer.Write("tail"));

  // The buffered "tail" goes in the failing write.
  EXPECT_FALSE(writer.Flush());
  EXPECT_EQ(writer.error().code, FakeErrorCode);

  // The failed Flush emptied the buffer, so this one writes nothing.
  EXPECT_TRUE(writer.Flush());
  EXPECT_EQ(output.writes, (std::vector<std::string>{"tail"})) << "the lost bytes stay lost";
}

// ---- The tree table through the buffer ------------------------------------------------

/// A table of `count` tree numbers over a few descriptors, with lines of varied length,
/// and the bytes it must give.
struct SampleTable {
  // Taken from the reused pool and handed back when the sample goes.
  desctree_test::TablesPtr tables = desctree_test::EmptyTables();
  std::string bytes;
};

// Owners run t % 6, so every sixth tree number belongs to slot 0, which these empty tables leave
// with empty identifier and heading. Each tree number is C, then t, then t % 9 zeros: t = 12 gives
// C12000.
SampleTable MakeSampleTable(std::int32_t count) {
  SampleTable sample;
  desctree::DescriptorTables& tables = *sample.tables;
  tables.DescriptorCount = 5;
  for (std::int32_t d = 1; d <= 5; ++d) {
    tables.Identifiers[d].Assign("D00000" + std::to_string(d));
    tables.Headings[d].Assign(Text(static_cast<std::size_t>(d * 17), 'A'));
  }
  tables.TreeNumberCount = count;
  for (std::int32_t t = 1; t <= count; ++t) {
    const std::int32_t owner = t % 6;  // owner 0 too: empty identifier and heading
    std::string tree_number = std::to_string(t);
    tree_number.insert(0, 1, 'C').append(static_cast<std::size_t>(t % 9), '0');
    tables.TreeNumbers[t].Assign(tree_number);
    tables.TreeOwners[t] = owner;
    sample.bytes += std::string(tables.Identifiers[owner].View()) + "\t" + tree_number + "\t" +
                    std::string(tables.Headings[owner].View()) + "\r\n";
  }
  return sample;
}

class TreeTableThroughBuffer : public testing::TestWithParam<std::int32_t> {};

TEST_P(TreeTableThroughBuffer, ReachesTheFileIn128ByteWrites) {
  const SampleTable sample = MakeSampleTable(GetParam());
  RecordingByteWriter output;
  BufferedWriter writer(output);

  ASSERT_TRUE(desctree::WriteTreeTable(*sample.tables, writer));
  ASSERT_TRUE(writer.Flush());

  EXPECT_EQ(output.Stream(), sample.bytes);
  const std::vector<std::size_t> sizes = output.Sizes();
  // One write per started 128 bytes, all full but the last: 300 bytes give 128, 128 and (300 - 1)
  // % 128 + 1 = 44. A table of no tree numbers gives no bytes and no write, hence the guard below.
  ASSERT_EQ(sizes.size(), (sample.bytes.size() + 127) / 128);
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 128u) << "write " << i;
  if (!sizes.empty()) {
    EXPECT_EQ(sizes.back(), (sample.bytes.size() - 1) % 128 + 1);
  }
}

// 0 gives an empty table and 500 spans many buffers.
INSTANTIATE_TEST_SUITE_P(TreeNumberCounts, TreeTableThroughBuffer, testing::Values(0, 1, 40, 500));

}  // namespace
