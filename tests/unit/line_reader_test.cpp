// The line reader: line ends, CR bytes, Ctrl-Z, long lines and read failures, over every
// buffer size, read pattern and vector width, since none of them may change the lines;
// and the equals-sign marks of the lines it gives in place.
#include "platform/line_reader.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/memory_streams.h"
#include "tests/support/vector_widths.h"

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

/// The lines before the reader's first non-line status, and that status; the lines whose
/// equals-sign marks, where they came with any, differ from their text.
struct ReadOut {
  std::vector<std::string> lines;
  LineStatus status = LineStatus::Line;
  std::vector<std::string> wrongly_marked;
};

bool MarksMatch(const desctree::Line& line) {
  for (std::size_t i = 0; i < line.text.size(); ++i) {
    const std::size_t mark = line.first_mark + i;
    const bool marked = (line.equals_signs[mark / 64] >> (mark % 64) & 1) != 0;
    if (marked != (line.text[i] == '=')) return false;
  }
  return true;
}

ReadOut ReadAll(LineReader& reader) {
  ReadOut out;
  desctree::Line line;
  while ((out.status = reader.NextLine(line)) == LineStatus::Line) {
    out.lines.emplace_back(line.text);
    if (line.equals_signs != nullptr && !MarksMatch(line)) out.wrongly_marked.emplace_back(line.text);
  }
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
      {"EqualsSignsAtBlockEnds",
       "MH = a\r\n" + std::string(56, 'b') + "==\n=" + std::string(62, 'c') + "=\r\n=",
       {"MH = a", std::string(56, 'b') + "==", "=" + std::string(62, 'c') + "=", "="}},
      {"EveryByteValue", [] {
         std::string all;
         for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
         return all;
       }(), {std::string(1, '\0') + "\x01\x02\x03\x04\x05\x06\x07\x08\x09", [] {
         std::string rest;
         for (int c = 11; c < 256; ++c) {
           if (c != '\r') rest += static_cast<char>(c);
         }
         return rest;
       }()}},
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
  const LinesCase& tc = std::get<0>(GetParam());
  const std::size_t buffer_size = std::get<1>(GetParam());
  const std::size_t max_read = std::get<2>(GetParam());
  desctree_test::ForEachVectorWidth([&] {
    MemoryByteReader bytes(tc.input, max_read);
    LineReader reader(bytes, buffer_size);

    const ReadOut out = ReadAll(reader);

    EXPECT_EQ(out.lines, tc.lines);
    EXPECT_EQ(out.status, LineStatus::End);
    EXPECT_EQ(out.wrongly_marked, std::vector<std::string>{});
  });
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

  desctree::Line line;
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

    desctree::Line line;
    EXPECT_EQ(reader.NextLine(line), LineStatus::End);
    EXPECT_EQ(reader.NextLine(line), LineStatus::End);
    EXPECT_EQ(bytes.reads(), reads);
    EXPECT_FALSE(reader.ReadError());
  }
}

INSTANTIATE_TEST_SUITE_P(AllBuffers, LineReaderStatus,
                         BufferSizes());

}  // namespace
