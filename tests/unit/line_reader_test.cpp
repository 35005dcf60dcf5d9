// The line reader: line ends, CR bytes, Ctrl-Z, long lines and read failures, over every
// buffer size, read pattern and vector width, since none of them may change the lines;
// the tag marks of the lines it gives in place; and the lines it passes over for the scan.
#include "platform/line_reader.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tests/support/memory_streams.h"
#include "tests/support/vector_widths.h"

namespace {

using namespace std::string_literals;
using desctree::LineStatus;
using desctree_test::MemoryByteReader;
using platform::LineReader;

// One input and the lines expected from it; `name` labels the case in test names and printed
// output, and the scan tests below use `lines` as the full set that the scan may thin out.
struct LinesCase {
  const char* name;
  std::string input;
  std::vector<std::string> lines;
};

/// The lines before the reader's first non-line status, and that status; the lines whose
/// tag marks, where they came with any, differ from their text.
struct ReadOut {
  std::vector<std::string> lines;
  // `ReadAll` overwrites this with the status that ended its loop, so after a read it is never
  // `Line`.
  LineStatus status = LineStatus::Line;
  // Only lines that came with a tag array are checked; lines with null `tags` never land here.
  std::vector<std::string> wrongly_marked;
};

// True when `text[i]` is the `=` of a five-byte "MH = ", "MN = " or "UI = " anywhere in the line;
// for "MH = a" only `i` 3 qualifies, and the space after `=` must be present.
bool IsTagAt(std::string_view text, std::size_t i) {
  if (i < 3 || i + 1 >= text.size()) return false;
  const std::string_view tag = text.substr(i - 3, 5);
  return tag == "MH = " || tag == "MN = " || tag == "UI = ";
}

// Bit `first_mark + i` of the 64-bit words in `tags` must be set exactly where `IsTagAt` holds;
// for example, with `first_mark` 60, byte 5 is mark 65, which is bit 1 of word 1.
bool MarksMatch(const desctree::Line& line) {
  for (std::size_t i = 0; i < line.text.size(); ++i) {
    const std::size_t mark = line.first_mark + i;
    const bool marked = (line.tags[mark / 64] >> (mark % 64) & 1) != 0;
    if (marked != IsTagAt(line.text, i)) return false;
  }
  return true;
}

// Calls `NextLine` until it returns anything but `Line`, storing each line's text as its own
// string so the results outlive the reader's buffer.
ReadOut ReadAll(LineReader& reader) {
  ReadOut out;
  desctree::Line line;
  while ((out.status = reader.NextLine(line)) == LineStatus::Line) {
    out.lines.emplace_back(line.text);
    if (line.tags != nullptr && !MarksMatch(line)) out.wrongly_marked.emplace_back(line.text);
  }
  return out;
}

// The 127-byte runs put a CR LF pair or a Ctrl-Z across the end of the first 128 bytes. The
// 300000-byte line exceeds every buffer size tried. In TagsAtBlockEnds, the first "MN = " spans
// bytes 60 to 64, across the 64-byte mark.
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
      {"TagsAtBlockEnds",
       "MH = a\r\n" + std::string(52, 'b') + "MN = \nUI = " + std::string(59, 'c') + "MH = \r\nUI = ",
       {"MH = a", std::string(52, 'b') + "MN = ", "UI = " + std::string(59, 'c') + "MH = ", "UI = "}},
      {"EveryByteValue", [] {
         // Bytes 0 to 255 as a single input: LF (10) ends the first line after bytes 0 to 9, CR
         // (13) is dropped, and Ctrl-Z (26) sits inside a line, so it is kept.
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

// Lets googletest print a case by its name rather than its bytes, which can run to 300000
// characters.
void PrintTo(const LinesCase& tc, std::ostream* os) { *os << tc.name; }

/// Sizes from one byte up, so that every line end and Ctrl-Z falls at a read start somewhere.
auto BufferSizes() {
  return testing::Values(std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{128},
                         LineReader::DefaultBufferSize);
}

// Read limits given to `MemoryByteReader`: one byte per read, or `SIZE_MAX`, so that no limit
// binds.
constexpr std::size_t OneByteReads = 1;
constexpr std::size_t WholeReads = SIZE_MAX;

// Parameters are the case, the reader's buffer size and the read limit.
class LineReaderLines
    : public testing::TestWithParam<std::tuple<LinesCase, std::size_t, std::size_t>> {};

TEST_P(LineReaderLines, GivesTheLinesThenEnd) {
  const LinesCase& tc = std::get<0>(GetParam());
  const std::size_t buffer_size = std::get<1>(GetParam());
  const std::size_t max_read = std::get<2>(GetParam());
  // The byte source and the reader are built inside the lambda because each pass consumes them to
  // the end.
  desctree_test::ForEachVectorWidth([&] {
    MemoryByteReader bytes(tc.input, max_read);
    LineReader reader(bytes, buffer_size);

    const ReadOut out = ReadAll(reader);

    EXPECT_EQ(out.lines, tc.lines);
    EXPECT_EQ(out.status, LineStatus::End);
    EXPECT_EQ(out.wrongly_marked, std::vector<std::string>{});
  });
}

// Yields names such as "CrLfEnds_Buffer128_OneByteReads" or "EmptyInput_BufferDefault"; whole
// reads add no suffix.
std::string LinesName(
    const testing::TestParamInfo<std::tuple<LinesCase, std::size_t, std::size_t>>& info) {
  const auto& [tc, buffer_size, max_read] = info.param;
  const std::string buffer =
      buffer_size == LineReader::DefaultBufferSize ? "Default" : std::to_string(buffer_size);
  return std::string(tc.name) + "_Buffer" + buffer +
         (max_read == OneByteReads ? "_OneByteReads" : "");
}

// 21 cases, 5 buffer sizes and 2 read limits make 210 tests.
INSTANTIATE_TEST_SUITE_P(AllBuffers, LineReaderLines,
                         testing::Combine(testing::ValuesIn(LinesCases()),
                                          BufferSizes(),
                                          testing::Values(WholeReads, OneByteReads)),
                         LinesName);

// ---- Lines passed over for the scan ---------------------------------------------------

/// Whether `given` is `all` less some lines, each holding no tag.
bool LeavesOutOnlyLinesWithoutTags(const std::vector<std::string>& all,
                                   const std::vector<std::string>& given) {
  // Matches `given` against `all` in order, taking a line whenever it equals the next expected
  // one. Every line of `all` that is skipped must hold no tag, and all of `given` must be used up.
  // With `all` {"a", "MH = x"}, the `given` {"MH = x"} passes, but {"a"} fails because the skipped
  // line holds a tag.
  std::size_t next = 0;
  for (const std::string& line : all) {
    if (next < given.size() && given[next] == line) {
      ++next;
      continue;
    }
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (IsTagAt(line, i)) return false;
    }
  }
  return next == given.size();
}

using ScanSelectionParam = std::tuple<LinesCase, std::size_t, std::size_t>;

/// Reads the case's input as the scan does, at every vector width, and checks each result.
template <typename Check>
void ReadForTheScanAtEveryWidth(const ScanSelectionParam& param, Check check) {
  const LinesCase& tc = std::get<0>(param);
  desctree_test::ForEachVectorWidth([&] {
    MemoryByteReader bytes(tc.input, std::get<2>(param));
    // Same reading as in `LineReaderLines`, except that the reader is asked to give only the lines
    // the scan needs.
    LineReader reader(bytes, std::get<1>(param), LineReader::Selection::LinesTheScanNeeds);
    check(tc, ReadAll(reader));
  });
}

class LineReaderForTheScan : public testing::TestWithParam<ScanSelectionParam> {};

// The scan read may drop lines, but only tagless ones, and must keep the order, reach `End` and
// mark tags correctly; on failure the lines it gave are printed.
TEST_P(LineReaderForTheScan, LeavesOutOnlyLinesWithoutTags) {
  ReadForTheScanAtEveryWidth(GetParam(), [](const LinesCase& tc, const ReadOut& out) {
    EXPECT_TRUE(LeavesOutOnlyLinesWithoutTags(tc.lines, out.lines))
        << testing::PrintToString(out.lines);
    EXPECT_EQ(out.status, LineStatus::End);
    EXPECT_EQ(out.wrongly_marked, std::vector<std::string>{});
  });
}

INSTANTIATE_TEST_SUITE_P(AllBuffers, LineReaderForTheScan,
                         testing::Combine(testing::ValuesIn(LinesCases()),
                                          BufferSizes(),
                                          testing::Values(WholeReads, OneByteReads)),
                         LinesName);

// The expected lines here are exactly those with a tag. In CrInsideALineIsGiven, dropping the CR
// turns "M\rH = x" into a tagged line. In CtrlZAfterLinesPassedOver, a Ctrl-Z that follows skipped
// lines still ends the input.
std::vector<LinesCase> ForTheScanCases() {
  return {
      {"OnlyTagLines", "RECTYPE = D\r\nMH = A\r\nAQ = AA\r\nMN = B\r\n\r\nUI = C\r\n",
       {"MH = A", "MN = B", "UI = C"}},
      {"CtrlZAfterLinesPassedOver", "MH = A\nx\ny\n\x1A" "MN = B\nUI = C\n", {"MH = A"}},
      {"CrInsideALineIsGiven", "abc\nM\rH = x\nzz\n", {"MH = x"}},
      {"NothingNeeded", "*NEWRECORD\r\nRECTYPE = D\r\n", {}},
      {"LastLineWithoutLineEnd", "x\nMN = last", {"MN = last"}},
  };
}

class LineReaderForTheScanExactly : public testing::TestWithParam<ScanSelectionParam> {};

// Unlike `LineReaderForTheScan`, this test compares the lines exactly and does not check the tag
// marks.
TEST_P(LineReaderForTheScanExactly, GivesTheLinesTheScanNeeds) {
  ReadForTheScanAtEveryWidth(GetParam(), [](const LinesCase& tc, const ReadOut& out) {
    EXPECT_EQ(out.lines, tc.lines);
    EXPECT_EQ(out.status, LineStatus::End);
  });
}

// Lines that a read splits are gathered and given whole, whatever they hold; with whole
// reads into the default buffer, none is split.
INSTANTIATE_TEST_SUITE_P(DefaultBuffer, LineReaderForTheScanExactly,
                         testing::Combine(testing::ValuesIn(ForTheScanCases()),
                                          testing::Values(LineReader::DefaultBufferSize),
                                          testing::Values(WholeReads)),
                         LinesName);

// Parameterized on the buffer size only; every read here is a whole read.
class LineReaderStatus : public testing::TestWithParam<std::size_t> {};

// "one\n" and "two\n" fill bytes 0 to 7 and "three" fills bytes 8 to 12, so a failure at 10 lands
// inside it.
TEST_P(LineReaderStatus, ReadErrorPartWayEndsTheInput) {
  // The failure comes in the middle of "three": the line in progress is not given.
  MemoryByteReader bytes("one\ntwo\nthree\n", WholeReads, 10);
  LineReader reader(bytes, GetParam());

  const ReadOut out = ReadAll(reader);

  EXPECT_EQ(out.lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(out.status, LineStatus::ReadFailed);
  EXPECT_EQ(reader.ReadError().code, desctree_test::FakeErrorCode);
}

// A failure at 0 happens before any byte arrives.
TEST_P(LineReaderStatus, FailedFirstReadGivesNoLines) {
  MemoryByteReader bytes("one\n", WholeReads, 0);
  LineReader reader(bytes, GetParam());

  const ReadOut out = ReadAll(reader);

  EXPECT_TRUE(out.lines.empty());
  EXPECT_EQ(out.status, LineStatus::ReadFailed);
  EXPECT_EQ(reader.ReadError().code, desctree_test::FakeErrorCode);
}

// Once `End` or `ReadFailed` is returned, later calls must return it again without reading from
// the source. In the Ctrl-Z case, bytes after the Ctrl-Z stay unread.
TEST_P(LineReaderStatus, FailureAndEndAreFinalAndReadNoMore) {
  struct Case {
    const char* input;
    std::size_t fail_at;  // MemoryByteReader::NoFailure: the input ends
    LineStatus last;
  };
  const Case cases[] = {
      {"one\ntwo", 5, LineStatus::ReadFailed},
      {"one\ntwo", MemoryByteReader::NoFailure, LineStatus::End},
      {"one\n", MemoryByteReader::NoFailure, LineStatus::End},
      {"one\n\x1A" "two\n", MemoryByteReader::NoFailure, LineStatus::End},
  };
  for (const Case& each : cases) {
    // Labels any failure with the case's input and failure point.
    SCOPED_TRACE(testing::Message() << each.input << ", failing at " << each.fail_at);
    MemoryByteReader bytes(each.input, WholeReads, each.fail_at);
    LineReader reader(bytes, GetParam());
    // A wrong first status stops the whole test, not just this case.
    ASSERT_EQ(ReadAll(reader).status, each.last);
    // The read count taken at the final status; any read made afterwards would raise it.
    const int reads = bytes.reads();

    desctree::Line line;
    EXPECT_EQ(reader.NextLine(line), each.last);
    EXPECT_EQ(reader.NextLine(line), each.last);
    EXPECT_EQ(bytes.reads(), reads);
    if (each.last == LineStatus::ReadFailed) {
      EXPECT_EQ(reader.ReadError().code, desctree_test::FakeErrorCode);
    } else {
      // After a normal end, `ReadError()` converts to false.
      EXPECT_FALSE(reader.ReadError());
    }
  }
}

// Runs each status test once per buffer size.
INSTANTIATE_TEST_SUITE_P(AllBuffers, LineReaderStatus,
                         BufferSizes());

}  // namespace
