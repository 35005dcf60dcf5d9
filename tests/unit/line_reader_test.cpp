// The line reader: line ends, CR bytes, Ctrl-Z, long lines and read failures, over every
// buffer size and read pattern, since none of them may change the lines.
#include "platform/line_reader.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/memory_streams.h"

namespace {

using namespace std::string_literals;
using desctree::LineStatus;
using desctree_test::MemoryByteReader;
using platform::LineReader;

struct LinesCase {
  const char* name;
  std::string input;
  std::vector<std::string> lines;
};

/// The lines before the reader's first non-line status, and that status.
struct ReadOut {
  std::vector<std::string> lines;
  LineStatus status = LineStatus::Line;
};

ReadOut ReadAll(LineReader& reader) {
  ReadOut out;
  std::string_view line;
  while ((out.status = reader.NextLine(line)) == LineStatus::Line) out.lines.emplace_back(line);
  return out;
}

std::vector<LinesCase> LinesCases() {
  const std::string block(128, 'a');
  const std::string long_line(300000, 'x');
  return {
      {"EmptyInput", "", {}},
      {"OnlyLineFeed", "\n", {""}},
      {"LineFeedEnds", "one\ntwo\n", {"one", "two"}},
      {"CrLfEnds", "one\r\ntwo\r\n", {"one", "two"}},
      {"EmptyLinesWithCrLf", "\r\n\r\nz", {"", "", "z"}},
      {"LastLineWithoutLineFeed", "one\ntwo", {"one", "two"}},
      {"LoneCrInsideLineDropped", "a\rb\r\rc\n", {"abc"}},
      {"CrBeforeCrLf", "a\r\r\nb", {"a", "b"}},
      {"CrAtEndOfFile", "one\ntwo\r", {"one", "two"}},
      {"CrLfSplitAtBlockEnd", std::string(127, 'c') + "\r\nnext\n", {std::string(127, 'c'), "next"}},
      {"CtrlZAtFileStart", "\x1A" "one\ntwo\n", {}},
      {"CtrlZAtLineStart", "one\n\x1A" "two\nthree\n", {"one"}},
      {"CtrlZAsLastByte", "one\n\x1A", {"one"}},
      {"CtrlZInsideLine", "a\x1A" "b\n\x1A", {"a\x1A" "b"}},
      {"CtrlZEndsLastLine", "a\x1A", {"a\x1A"}},
      {"CtrlZInsideLineAtBlockStart", block + "\x1A" "b\nc\n", {block + "\x1A" "b", "c"}},
      {"CtrlZAtLineStartAtBlockStart", std::string(127, 'd') + "\n\x1A" "e\n", {std::string(127, 'd')}},
      {"LineLongerThanAnyBuffer", long_line + "\r\nshort", {long_line, "short"}},
      {"NulAndHighBytesKept", "\0\x80\xFF\n\0"s, {"\0\x80\xFF"s, "\0"s}},
  };
}

void PrintTo(const LinesCase& tc, std::ostream* os) { *os << tc.name; }

/// Sizes from one byte up, so that every line end and Ctrl-Z falls at a read start somewhere.
auto BufferSizes() {
  return testing::Values(std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{128},
                         LineReader::DefaultBufferSize);
}

constexpr std::size_t OneByteReads = 1;
constexpr std::size_t WholeReads = SIZE_MAX;

class LineReaderLines
    : public testing::TestWithParam<std::tuple<LinesCase, std::size_t, std::size_t>> {};

TEST_P(LineReaderLines, GivesTheLinesThenEnd) {
  const auto& [tc, buffer_size, max_read] = GetParam();
  MemoryByteReader bytes(tc.input, max_read);
  LineReader reader(bytes, buffer_size);

  const ReadOut out = ReadAll(reader);

  EXPECT_EQ(out.lines, tc.lines);
  EXPECT_EQ(out.status, LineStatus::End);
}

std::string LinesName(
    const testing::TestParamInfo<std::tuple<LinesCase, std::size_t, std::size_t>>& info) {
  const auto& [tc, buffer_size, max_read] = info.param;
  const std::string buffer =
      buffer_size == LineReader::DefaultBufferSize ? "Default" : std::to_string(buffer_size);
  return std::string(tc.name) + "_Buffer" + buffer +
         (max_read == OneByteReads ? "_OneByteReads" : "");
}

INSTANTIATE_TEST_SUITE_P(AllBuffers, LineReaderLines,
                         testing::Combine(testing::ValuesIn(LinesCases()),
                                          BufferSizes(),
                                          testing::Values(WholeReads, OneByteReads)),
                         LinesName);

class LineReaderStatus : public testing::TestWithParam<std::size_t> {};

TEST_P(LineReaderStatus, ReadErrorPartWayEndsTheInput) {
  // The failure comes in the middle of "three": the line in progress is not given.
  MemoryByteReader bytes("one\ntwo\nthree\n", WholeReads, 10);
  LineReader reader(bytes, GetParam());

  const ReadOut out = ReadAll(reader);

  EXPECT_EQ(out.lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(out.status, LineStatus::ReadFailed);
  EXPECT_EQ(reader.ReadError().code, desctree_test::FakeErrorCode);
}

TEST_P(LineReaderStatus, FailedFirstReadGivesNoLines) {
  MemoryByteReader bytes("one\n", WholeReads, 0);
  LineReader reader(bytes, GetParam());

  const ReadOut out = ReadAll(reader);

  EXPECT_TRUE(out.lines.empty());
  EXPECT_EQ(out.status, LineStatus::ReadFailed);
  EXPECT_EQ(reader.ReadError().code, desctree_test::FakeErrorCode);
}

TEST_P(LineReaderStatus, FailureIsFinalAndReadsNoMore) {
  MemoryByteReader bytes("one\ntwo", WholeReads, 5);
  LineReader reader(bytes, GetParam());
  ASSERT_EQ(ReadAll(reader).status, LineStatus::ReadFailed);
  const int reads = bytes.reads();

  std::string_view line;
  EXPECT_EQ(reader.NextLine(line), LineStatus::ReadFailed);
  EXPECT_EQ(reader.NextLine(line), LineStatus::ReadFailed);
  EXPECT_EQ(bytes.reads(), reads);
  EXPECT_EQ(reader.ReadError().code, desctree_test::FakeErrorCode);
}

TEST_P(LineReaderStatus, EndIsFinalAndReadsNoMore) {
  for (const char* input : {"one\ntwo", "one\n", "one\n\x1A" "two\n"}) {
    SCOPED_TRACE(input);
    MemoryByteReader bytes(input);
    LineReader reader(bytes, GetParam());
    ASSERT_EQ(ReadAll(reader).status, LineStatus::End);
    const int reads = bytes.reads();

    std::string_view line;
    EXPECT_EQ(reader.NextLine(line), LineStatus::End);
    EXPECT_EQ(reader.NextLine(line), LineStatus::End);
    EXPECT_EQ(bytes.reads(), reads);
    EXPECT_FALSE(reader.ReadError());
  }
}

INSTANTIATE_TEST_SUITE_P(AllBuffers, LineReaderStatus,
                         BufferSizes());

}  // namespace
