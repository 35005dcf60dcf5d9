// The descriptor scan: the three tag tests per line, the table bounds, the capacity
// limits and the failures of the line source; then the same scan over real line input.
#include "extract/descriptor_scan.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "extract/block_marks.h"
#include "extract/tree_table_output.h"
#include "platform/line_reader.h"
#include "tests/support/memory_streams.h"
#include "tests/support/reused_tables.h"
#include "tests/support/vector_widths.h"

namespace {

using namespace std::string_literals;
using desctree::DescriptorTables;
using desctree::LineStatus;
using desctree::ScanOutcome;

enum class Marks {
  None,   // the scan finds the tags itself, as for a gathered line
  Given,  // each line comes with its tag marks, as the line reader gives them
};

/// Hands out `lines` one by one, then `final_status`. With marks, each line is copied to
/// a few bytes before a block end, so that its marks start inside a block and run into
/// the next ones, between bytes that would make tags with the line's first and last.
class VectorLineSource final : public desctree::LineSource {
 public:
  explicit VectorLineSource(std::vector<std::string> lines,
                            LineStatus final_status = LineStatus::End, Marks marks = Marks::None)
      : lines_(std::move(lines)), final_status_(final_status), marks_(marks) {}

  LineStatus NextLine(desctree::Line& line) override {
    ++calls_;
    if (next_ == lines_.size()) return final_status_;
    const std::string& text = lines_[next_++];
    line = {text};
    if (marks_ == Marks::Given) line = Marked(text);
    return LineStatus::Line;
  }

  int calls() const { return calls_; }

 private:
  static constexpr std::size_t Offset = desctree::MarkBlockSize - 3;

  desctree::Line Marked(const std::string& text) {
    constexpr std::size_t Margin = desctree::MarkBlockSize;
    const std::size_t blocks = (Offset + text.size()) / desctree::MarkBlockSize + 1;
    copy_.assign(Margin + blocks * desctree::MarkBlockSize + Margin, ' ');
    copy_.replace(Margin + Offset - 3, 3, "MN ");  // "MN = x" if the line were " = x"
    copy_.replace(Margin + Offset, text.size(), text);
    copy_.replace(Margin + Offset + text.size(), 2, " x");  // "MH = x" if the line were "MH ="
    for (auto* marks : {&line_feeds_, &carriage_returns_, &end_of_file_marks_, &tags_}) {
      marks->assign(blocks + 1, 0);
    }
    desctree::MarkBlocks(copy_.data() + Margin, blocks,
                         {line_feeds_.data(), carriage_returns_.data(), end_of_file_marks_.data(),
                          tags_.data()});
    return {std::string_view(copy_).substr(Margin + Offset, text.size()), tags_.data(), Offset};
  }

  std::vector<std::string> lines_;
  LineStatus final_status_;
  Marks marks_;
  std::size_t next_ = 0;
  int calls_ = 0;
  std::string copy_;
  std::vector<std::uint64_t> line_feeds_, carriage_returns_, end_of_file_marks_, tags_;
};

struct Descriptor {
  std::string identifier;
  std::string heading;
  bool operator==(const Descriptor&) const = default;
};

struct TreeNumber {
  std::string value;
  std::int32_t owner;
  bool operator==(const TreeNumber&) const = default;
};

/// What the scan left in the tables: slot 0 of Identifiers, descriptors 1 to
/// DescriptorCount and tree numbers 1 to TreeNumberCount.
struct Scanned {
  std::string identifier_before_first_heading;
  std::vector<Descriptor> descriptors;
  std::vector<TreeNumber> tree_numbers;
  bool operator==(const Scanned&) const = default;
};

void PrintTo(const Descriptor& d, std::ostream* os) {
  *os << "{" << testing::PrintToString(d.identifier) << ", "
      << testing::PrintToString(d.heading) << "}";
}

void PrintTo(const TreeNumber& t, std::ostream* os) {
  *os << "{" << testing::PrintToString(t.value) << ", owner " << t.owner << "}";
}

void PrintTo(const Scanned& s, std::ostream* os) {
  *os << "slot 0 identifier " << testing::PrintToString(s.identifier_before_first_heading)
      << "\n  descriptors " << testing::PrintToString(s.descriptors) << "\n  tree numbers "
      << testing::PrintToString(s.tree_numbers);
}

Scanned Contents(const DescriptorTables& tables) {
  Scanned scanned{std::string(tables.Identifiers[0].View()), {}, {}};
  for (std::int32_t d = 1; d <= tables.DescriptorCount; ++d) {
    scanned.descriptors.push_back(
        {std::string(tables.Identifiers[d].View()), std::string(tables.Headings[d].View())});
  }
  for (std::int32_t t = 1; t <= tables.TreeNumberCount; ++t) {
    scanned.tree_numbers.push_back(
        {std::string(tables.TreeNumbers[t].View()), tables.TreeOwners[t]});
  }
  return scanned;
}

/// True when no slot past the counters (nor the never-used slot 0) holds anything.
bool NothingBeyondCounts(const DescriptorTables& tables) {
  if (tables.Headings[0].length != 0 || tables.TreeNumbers[0].length != 0 ||
      tables.TreeOwners[0] != 0) {
    return false;
  }
  for (std::int32_t d = tables.DescriptorCount + 1; d <= DescriptorTables::MaxDescriptors; ++d) {
    if (tables.Headings[d].length != 0 || tables.Identifiers[d].length != 0) return false;
  }
  for (std::int32_t t = tables.TreeNumberCount + 1; t <= DescriptorTables::MaxTreeNumbers; ++t) {
    if (tables.TreeNumbers[t].length != 0 || tables.TreeOwners[t] != 0) return false;
  }
  return true;
}

using desctree_test::EmptyTables;

// ---- StripTag ------------------------------------------------------------------------

struct StripCase {
  const char* name;
  std::string line;
  std::string stripped;
};

void PrintTo(const StripCase& tc, std::ostream* os) { *os << tc.name; }

class StripTagTest : public testing::TestWithParam<StripCase> {};

TEST_P(StripTagTest, RemovesTheFirstFiveCharactersInPlace) {
  const StripCase& tc = GetParam();
  std::string_view CurrentLine = tc.line;

  const std::string_view value = desctree::StripTag(CurrentLine);

  EXPECT_EQ(value, tc.stripped);
  EXPECT_EQ(CurrentLine, tc.stripped);
  EXPECT_EQ(value.data(), CurrentLine.data());
}

INSTANTIATE_TEST_SUITE_P(Lines, StripTagTest,
                         testing::Values(StripCase{"TagAtStart", "MH = Calcimycin", "Calcimycin"},
                                         StripCase{"TagOffStart", "abcMN = D01", " = D01"},
                                         StripCase{"BlanksKept", "UI =  D1 ", " D1 "},
                                         StripCase{"OnlyTag", "MN = ", ""},
                                         StripCase{"ShorterThanTag", "MH", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The tag tests over memory lines -------------------------------------------------

struct ScanCase {
  const char* name;
  std::vector<std::string> lines;
  Scanned expected;
};

void PrintTo(const ScanCase& tc, std::ostream* os) { *os << tc.name; }

std::string Repeat(std::string_view pattern, std::size_t length) {
  std::string text;
  while (text.size() < length) text += pattern;
  text.resize(length);
  return text;
}

std::vector<ScanCase> ScanCases() {
  const std::string h100 = Repeat("0123456789", 100);
  const std::string t50 = Repeat("A01.", 50);
  const std::string long_line = Repeat("filler, ", 3000) + "MN = D12.776";
  return {
      {"EmptyInput", {}, {}},
      {"LinesWithoutTagsChangeNothing",
       {"", "*NEWRECORD", "RECTYPE = D", "MS = scope note", "MH", "UI"},
       {}},
      {"OneRecord",
       {"*NEWRECORD", "RECTYPE = D", "MH = Calcimycin", "AQ = AA AD", "MN = D03.633.100.221.173",
        "MS = An ionophorous antibiotic", "UI = D000001", ""},
       {"", {{"D000001", "Calcimycin"}}, {{"D03.633.100.221.173", 1}}}},
      {"TreeNumbersGoToTheMostRecentHeading",
       {"MH = First", "MN = A01", "MN = A02", "MN = A03", "UI = D1", "MH = Second", "UI = D2",
        "MN = B01"},
       {"", {{"D1", "First"}, {"D2", "Second"}}, {{"A01", 1}, {"A02", 1}, {"A03", 1}, {"B01", 2}}}},
      {"ValueKeepsBlanks", {"MH =   Spaced  "}, {"", {{"", "  Spaced  "}}, {}}},
      {"TagOffLineStartLosesTheFirstFiveCharacters",
       {"abcMH = Head", "xyMN = D01", " UI = D000009"},
       {"", {{" D00000", " = Head"}}, {{"= D01", 1}}}},
      {"HeadingThenIdentifier",
       {"MH = UI = D000002"},
       {"", {{"D000002", "UI = D000002"}}, {}}},
      {"HeadingThenTreeNumber", {"MH = MN = C01.1"}, {"", {{"", "MN = C01.1"}}, {{"C01.1", 1}}}},
      {"HeadingThenTreeNumberThenIdentifier",
       {"MH = MN = UI = D3"},
       {"", {{"D3", "MN = UI = D3"}}, {{"UI = D3", 1}}}},
      {"IdentifierThenHeadingStoresNoIdentifier",
       {"UI = MH = Name"},
       {"", {{"", "MH = Name"}}, {}}},
      {"HeadingTwiceIsOneHeading", {"MH = A MH = B"}, {"", {{"", "A MH = B"}}, {}}},
      {"TagCutByTheStripDoesNotCount",
       {"xMN = MH = y", "MH = MN = "},
       {"", {{"", " MH = y"}, {"", "MN = "}}, {{"", 2}}}},
      {"TagOnlyLinesGiveEmptyValues",
       {"MH = ", "MN = ", "UI = "},
       {"", {{"", ""}}, {{"", 1}}}},
      {"NearTagsDoNotCount",
       {"MH =", "MH =x", "mh = a", "Mh = a", "MH\t= a", "MH =\ta", "M H = a", "MH  = a", "MH= a",
        "MN =", "mn = a", "MN\t= a", "UI =", "ui = a", "UI =\ta"},
       {}},
      {"ValuesAtTheBounds",
       {"MH = " + h100, "MN = " + t50, "UI = D123456"},
       {"", {{"D123456", h100}}, {{t50, 1}}}},
      {"ValuesPastTheBoundsAreCut",
       {"MH = " + h100 + "X", "MN = " + t50 + "X", "UI = D1234567"},
       {"", {{"D123456", h100}}, {{t50, 1}}}},
      {"LinesBeforeTheFirstHeading",
       {"UI = D0", "MN = Z01", "MN = Z02", "MH = First", "MN = A01"},
       {"D0", {{"", "First"}}, {{"Z01", 0}, {"Z02", 0}, {"A01", 1}}}},
      {"SecondIdentifierReplacesTheFirst",
       {"MH = First", "UI = D000001", "UI = D2"},
       {"", {{"D2", "First"}}, {}}},
      {"RecordWithoutIdentifierStaysEmpty",
       {"MH = First", "MN = A01", "MH = Second", "UI = D2", "MN = B01"},
       {"", {{"", "First"}, {"D2", "Second"}}, {{"A01", 1}, {"B01", 2}}}},
      {"NulAndHighBytesAreText",
       {"MH = a\0b\x80\xFF"s, "MN = \0"s, "UI = \xE9\0"s},
       {"", {{"\xE9\0"s, "a\0b\x80\xFF"s}}, {{"\0"s, 1}}}},
      {"TagFarIntoALongLine", {"MH = Long", long_line}, {"", {{"", "Long"}}, {{long_line.substr(5, 50), 1}}}},
      // The scan marks a line without marks 4096 bytes at a time: equals signs on both
      // sides of that step, and the last byte of a step.
      {"TagsAtTheMarkingSteps",
       {"MH = Steps", std::string(4093, 'x') + "MN = A", std::string(4092, 'y') + "MN = B",
        std::string(4091, 'z') + "MN = C"},
       {"", {{"", "Steps"}},
        {{std::string(50, 'x'), 1}, {std::string(50, 'y'), 1}, {std::string(50, 'z'), 1}}}},
  };
}

class ScanTagTests : public testing::TestWithParam<std::tuple<ScanCase, Marks>> {};

TEST_P(ScanTagTests, FillsTheTables) {
  const ScanCase& tc = std::get<0>(GetParam());
  const Marks marks = std::get<1>(GetParam());
  desctree_test::ForEachVectorWidth([&] {
    VectorLineSource lines(tc.lines, LineStatus::End, marks);
    auto tables = EmptyTables();

    ASSERT_EQ(desctree::ScanDescriptors(lines, *tables), ScanOutcome::Completed);

    EXPECT_EQ(Contents(*tables), tc.expected);
    EXPECT_TRUE(NothingBeyondCounts(*tables));
  });
}

INSTANTIATE_TEST_SUITE_P(Lines, ScanTagTests,
                         testing::Combine(testing::ValuesIn(ScanCases()),
                                          testing::Values(Marks::None, Marks::Given)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Marks::Given ? "_Marked" : "");
                         });

// ---- Failures of the line source -----------------------------------------------------

struct FailureCase {
  const char* name;
  LineStatus status;
  ScanOutcome outcome;
};

void PrintTo(const FailureCase& tc, std::ostream* os) { *os << tc.name; }

class ScanSourceFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(ScanSourceFailure, IsPassedOnWithTheLinesBeforeIt) {
  VectorLineSource lines({"MH = First", "MN = A01"}, GetParam().status);
  auto tables = EmptyTables();

  EXPECT_EQ(desctree::ScanDescriptors(lines, *tables), GetParam().outcome);

  EXPECT_EQ(Contents(*tables), (Scanned{"", {{"", "First"}}, {{"A01", 1}}}));
  EXPECT_EQ(lines.calls(), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, ScanSourceFailure,
    testing::Values(FailureCase{"ReadFailed", LineStatus::ReadFailed, ScanOutcome::ReadFailed},
                    FailureCase{"OutOfMemory", LineStatus::OutOfMemory, ScanOutcome::OutOfMemory}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Capacity ------------------------------------------------------------------------

constexpr std::int32_t MaxDescriptors = DescriptorTables::MaxDescriptors;
constexpr std::int32_t MaxTreeNumbers = DescriptorTables::MaxTreeNumbers;

/// Exactly MaxDescriptors records, each with two tree numbers and an identifier: the tables
/// full to the last slot.
std::vector<std::string> FullInput() {
  std::vector<std::string> lines;
  lines.reserve(4 * MaxDescriptors + 1);
  for (std::int32_t d = 1; d <= MaxDescriptors; ++d) {
    const std::string n = std::to_string(d);
    lines.push_back("MH = Heading " + n);
    lines.push_back("MN = T" + n + ".1");
    lines.push_back("MN = T" + n + ".2");
    lines.push_back("UI = D" + n);
  }
  return lines;
}

void ExpectFull(const DescriptorTables& tables) {
  EXPECT_EQ(tables.DescriptorCount, MaxDescriptors);
  EXPECT_EQ(tables.TreeNumberCount, MaxTreeNumbers);
  EXPECT_EQ(tables.Headings[MaxDescriptors].View(), "Heading 25000");
  EXPECT_EQ(tables.Identifiers[MaxDescriptors].View(), "D25000");
  EXPECT_EQ(tables.TreeNumbers[MaxTreeNumbers].View(), "T25000.2");
  EXPECT_EQ(tables.TreeOwners[MaxTreeNumbers], MaxDescriptors);
  EXPECT_EQ(tables.Identifiers[0].View(), "");
}

TEST(ScanCapacity, FullTablesCompleteNormally) {
  VectorLineSource lines(FullInput());
  auto tables = EmptyTables();

  EXPECT_EQ(desctree::ScanDescriptors(lines, *tables), ScanOutcome::Completed);

  ExpectFull(*tables);
  EXPECT_TRUE(NothingBeyondCounts(*tables));
}

struct OverflowCase {
  const char* name;
  std::string refused_line;
  ScanOutcome outcome;
};

void PrintTo(const OverflowCase& tc, std::ostream* os) { *os << tc.name; }

class ScanOverflow : public testing::TestWithParam<OverflowCase> {};

TEST_P(ScanOverflow, StopsAtTheRefusedLineAndStoresNothingOfIt) {
  std::vector<std::string> input = FullInput();
  input.push_back(GetParam().refused_line);
  input.push_back("UI = Dlater");  // never read
  const int refused_line_number = static_cast<int>(input.size()) - 1;
  VectorLineSource lines(std::move(input));
  auto tables = EmptyTables();

  EXPECT_EQ(desctree::ScanDescriptors(lines, *tables), GetParam().outcome);

  ExpectFull(*tables);
  EXPECT_TRUE(NothingBeyondCounts(*tables));
  EXPECT_EQ(lines.calls(), refused_line_number);
}

INSTANTIATE_TEST_SUITE_P(
    RefusedLines, ScanOverflow,
    testing::Values(
        OverflowCase{"Heading", "MH = One too many", ScanOutcome::TooManyDescriptors},
        OverflowCase{"HeadingWithIdentifier", "MH = UI = D9", ScanOutcome::TooManyDescriptors},
        OverflowCase{"TreeNumber", "MN = One too many", ScanOutcome::TooManyTreeNumbers},
        OverflowCase{"TreeNumberWithIdentifier", "MN = UI = D9", ScanOutcome::TooManyTreeNumbers}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScanCapacity, TreeNumberOverflowOnAHeadingLineStoresNotEvenTheHeading) {
  // Room for more descriptors, none for tree numbers: the heading of the refused line
  // must not be counted or stored either.
  std::vector<std::string> input = {"MH = Only"};
  for (std::int32_t t = 1; t <= MaxTreeNumbers; ++t) input.push_back("MN = T" + std::to_string(t));
  input.push_back("MH = MN = One too many");
  VectorLineSource lines(std::move(input));
  auto tables = EmptyTables();

  EXPECT_EQ(desctree::ScanDescriptors(lines, *tables), ScanOutcome::TooManyTreeNumbers);

  EXPECT_EQ(tables->DescriptorCount, 1);
  EXPECT_EQ(tables->TreeNumberCount, MaxTreeNumbers);
  EXPECT_EQ(tables->TreeNumbers[MaxTreeNumbers].View(), "T50000");
  EXPECT_TRUE(NothingBeyondCounts(*tables));
}

// ---- Over real line input ------------------------------------------------------------

struct FileCase {
  const char* name;
  std::string bytes;
  Scanned expected;
};

void PrintTo(const FileCase& tc, std::ostream* os) { *os << tc.name; }

const Scanned SampleRecords = {
    "", {{"D000001", "Calcimycin"}, {"D000002", "Temefos"}},
    {{"D03.633.100.221.173", 1}, {"D02.705.400.625.800", 2}, {"D02.886.300.692.800", 2}}};

constexpr const char* SampleLines[] = {
    "*NEWRECORD", "RECTYPE = D", "MH = Calcimycin", "MN = D03.633.100.221.173", "UI = D000001",
    "", "*NEWRECORD", "RECTYPE = D", "MH = Temefos", "MN = D02.705.400.625.800",
    "MN = D02.886.300.692.800", "UI = D000002"};

std::string SampleFile(std::string_view line_end) {
  std::string file;
  for (const char* line : SampleLines) file += std::string(line) + std::string(line_end);
  return file;
}

std::vector<FileCase> FileCases() {
  std::string no_final_line_end = SampleFile("\r\n");
  no_final_line_end.resize(no_final_line_end.size() - 2);
  return {
      {"EmptyFile", "", {}},
      {"LineFeedEnds", SampleFile("\n"), SampleRecords},
      {"CrLfEnds", SampleFile("\r\n"), SampleRecords},
      {"LastLineWithoutLineEnd", no_final_line_end, SampleRecords},
      {"CrInsideALineIsDropped",
       "MH = Calci\rmycin\r\nM\rN = D03\r\n",
       {"", {{"", "Calcimycin"}}, {{"D03", 1}}}},
      {"CrAtEndOfFileIsDropped", "MH = Calcimycin\r", {"", {{"", "Calcimycin"}}, {}}},
      {"NulAndHighBytesAreText",
       "MH = \0\x80\xFF\nUI = \x1B\0\r\n"s,
       {"", {{"\x1B\0"s, "\0\x80\xFF"s}}, {}}},
      {"CtrlZAtFileStartGivesNoLines", "\x1AMH = Never\n", {}},
      {"CtrlZAtALineStartEndsTheInput",
       "MH = First\n\x1AMN = Never\nMN = Never\nUI = Never\n",
       {"", {{"", "First"}}, {}}},
      {"CrJoinsATagInALineOtherwisePassedOver",
       "MH = A\r\nRECTYPE = D\r\nM\rN = D01\r\nxUI\r = D2\r\n",
       {"", {{" D2", "A"}}, {{"D01", 1}}}},
      {"CtrlZAfterLinesPassedOver",
       "MH = First\r\nRECTYPE = D\r\n\x1AMN = Never\r\n",
       {"", {{"", "First"}}, {}}},
      {"CtrlZInsideALineIsText",
       "MH = A\x1A" "B\nMN = C\x1A\n",
       {"", {{"", "A\x1A" "B"}}, {{"C\x1A", 1}}}},
  };
}

using Selection = platform::LineReader::Selection;

class ScanFromLineReader
    : public testing::TestWithParam<std::tuple<FileCase, std::size_t, Selection>> {};

TEST_P(ScanFromLineReader, FillsTheTables) {
  const FileCase& tc = std::get<0>(GetParam());
  const std::size_t buffer_size = std::get<1>(GetParam());
  const Selection selection = std::get<2>(GetParam());
  desctree_test::ForEachVectorWidth([&] {
    desctree_test::MemoryByteReader bytes(tc.bytes);
    platform::LineReader lines(bytes, buffer_size, selection);
    auto tables = EmptyTables();

    ASSERT_EQ(desctree::ScanDescriptors(lines, *tables), ScanOutcome::Completed);

    EXPECT_EQ(Contents(*tables), tc.expected);
  });
}

std::string FileCaseName(
    const testing::TestParamInfo<std::tuple<FileCase, std::size_t, Selection>>& info) {
  const auto& [tc, buffer_size, selection] = info.param;
  return std::string(tc.name) + (buffer_size == 3 ? "_Buffer3" : "_BufferDefault") +
         (selection == Selection::LinesTheScanNeeds ? "_LinesTheScanNeeds" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, ScanFromLineReader,
    testing::Combine(testing::ValuesIn(FileCases()),
                     testing::Values(std::size_t{3}, platform::LineReader::DefaultBufferSize),
                     testing::Values(Selection::EveryLine, Selection::LinesTheScanNeeds)),
    FileCaseName);

TEST(ScanFromFailingReader, ReadFailureKeepsTheCompleteLinesBeforeIt) {
  const std::string file = SampleFile("\r\n");
  const std::size_t in_the_last_line = file.size() - 4;
  desctree_test::MemoryByteReader bytes(file, SIZE_MAX, in_the_last_line);
  platform::LineReader lines(bytes, 128);
  auto tables = EmptyTables();

  EXPECT_EQ(desctree::ScanDescriptors(lines, *tables), ScanOutcome::ReadFailed);

  Scanned expected = SampleRecords;
  expected.descriptors[1].identifier = "";
  EXPECT_EQ(Contents(*tables), expected);
  EXPECT_EQ(lines.ReadError().code, desctree_test::FakeErrorCode);
}

// ---- Lines across three to six blocks --------------------------------------------------

/// A descriptor file built line by line, each tag placed so that its equals sign stands
/// at a chosen file offset, and so in a chosen one of the reader's 64-byte blocks (the
/// whole file fits the default buffer). Between the tags stands filler whose every cut
/// of five characters reads differently, so that a stripped value shows where it starts.
class PlacedFile {
 public:
  /// Pads the current line with filler up to offset `equals` - 3, then appends `tag`.
  PlacedFile& TagAt(std::size_t equals, std::string_view tag) {
    FillTo(equals - 3);
    bytes_ += tag;
    return *this;
  }

  PlacedFile& Text(std::string_view text) {
    bytes_ += text;
    return *this;
  }

  /// Pads the current line with filler up to offset `offset`.
  PlacedFile& FillTo(std::size_t offset) {
    static constexpr std::string_view Pattern = "abcdefghijklmnopqrstuvwxyz0123456789";
    while (bytes_.size() < offset) bytes_ += Pattern[bytes_.size() % Pattern.size()];
    return *this;
  }

  PlacedFile& End(std::string_view line_end = "\n") {
    lines_.push_back(bytes_.substr(line_start_));
    bytes_ += line_end;
    line_start_ = bytes_.size();
    return *this;
  }

  /// Line `n`, counted from 0, without its line end.
  const std::string& Line(std::size_t n) const { return lines_.at(n); }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::vector<std::string> lines_;
  std::size_t line_start_ = 0;
};

struct LongLineCase {
  const char* name;
  std::string bytes;
  std::vector<std::size_t> tag_equals;  // every tag of the file, by its equals sign
  std::string table;                    // desctree.txt
};

void PrintTo(const LongLineCase& tc, std::ostream* os) { *os << tc.name; }

/// The table line of one tree number, as desctree.txt holds it.
std::string TableLine(std::string_view identifier, std::string_view tree_number,
                      std::string_view heading) {
  return std::string(identifier) + "\t" + std::string(tree_number) + "\t" + std::string(heading) +
         "\r\n";
}

// Each value is its line less the first five characters per tag it holds, cut to 100
// (heading), 50 (tree number) or 7 (identifier). The comments give the file's blocks, from
// 0, that a line spans, and which of them (first, second, ...) holds each equals sign.
std::vector<LongLineCase> LongLineCases() {
  std::vector<LongLineCase> cases;
  {
    // Line 1: 7..152, blocks 0 to 2; the equals sign at 90, in the second.
    const std::string line = std::string(80, 'x') + "MN = B" + std::string(60, 'y');
    cases.push_back({"TreeNumberInTheMiddleOfThreeBlocks", "MH = A\n" + line + "\n", {3, 90},
                     TableLine("", std::string(50, 'x'), "A")});
  }
  {
    PlacedFile f;  // line 1: 7..109, blocks 0 and 1; MN in the second, the last
    f.Text("MH = A").End().TagAt(90, "MN = ").Text("B").FillTo(110).End();
    cases.push_back({"TreeNumberInTheSecondOfTwoBlocks", f.Bytes(), {3, 90},
                     TableLine("", f.Line(1).substr(5, 50), "A")});
  }
  {
    PlacedFile f;  // line 0: 0..119, blocks 0 and 1; MH in the first, MN and UI the second
    f.TagAt(3, "MH = ").TagAt(70, "MN = ").TagAt(100, "UI = ").FillTo(120).End("\r\n");
    const std::string& line = f.Line(0);
    cases.push_back({"TagsInBothOfTwoBlocks", f.Bytes(), {3, 70, 100},
                     TableLine(line.substr(15, 7), line.substr(10, 50), line.substr(5, 100))});
  }
  {
    PlacedFile f;  // line 1: 7..152, blocks 0 to 2; MN in the third, the last
    f.Text("MH = A").End().TagAt(150, "MN = ").Text("B").End();
    cases.push_back({"TreeNumberInTheLastOfThreeBlocks", f.Bytes(), {3, 150},
                     TableLine("", f.Line(1).substr(5, 50), "A")});
  }
  {
    PlacedFile f;  // line 1: 7..299, blocks 0 to 4; MN in the third
    f.Text("MH = A").End().TagAt(150, "MN = ").FillTo(300).End();
    cases.push_back({"TreeNumberInTheThirdOfFiveBlocks", f.Bytes(), {3, 150},
                     TableLine("", f.Line(1).substr(5, 50), "A")});
  }
  {
    PlacedFile f;  // line 1: 7..279, blocks 0 to 4; MN in the fourth
    f.Text("MH = A").End().TagAt(220, "MN = ").FillTo(280).End();
    cases.push_back({"TreeNumberInTheFourthOfFiveBlocks", f.Bytes(), {3, 220},
                     TableLine("", f.Line(1).substr(5, 50), "A")});
  }
  {
    PlacedFile f;  // line 2: 14..339, blocks 0 to 5; UI in the fifth
    f.Text("MH = A").End().Text("MN = T").End().TagAt(266, "UI = ").Text("D4").FillTo(340).End();
    cases.push_back({"IdentifierInTheFifthOfSixBlocks", f.Bytes(), {3, 10, 266},
                     TableLine(f.Line(2).substr(5, 7), "T", "A")});
  }
  {
    PlacedFile f;  // line 0: 0..329, blocks 0 to 5; MH in the second, MN the fourth, UI the fifth
    f.TagAt(70, "MH = ").TagAt(200, "MN = ").TagAt(290, "UI = ").FillTo(330).End();
    const std::string& line = f.Line(0);
    cases.push_back({"AllThreeTagsInTheSecondFourthAndFifthBlocks", f.Bytes(), {70, 200, 290},
                     TableLine(line.substr(15, 7), line.substr(10, 50), line.substr(5, 100))});
  }
  {
    // Line 0: 0..299, CR LF. MH's equals sign is the first byte of block 2, MN's the last
    // of block 2 (its blank opens block 3), UI's U the last byte of block 3.
    PlacedFile f;
    f.TagAt(128, "MH = ").TagAt(191, "MN = ").TagAt(258, "UI = ").FillTo(300).End("\r\n");
    const std::string& line = f.Line(0);
    cases.push_back({"TagsAcrossBlockEnds", f.Bytes(), {128, 191, 258},
                     TableLine(line.substr(15, 7), line.substr(10, 50), line.substr(5, 100))});
  }
  {
    // Line 1: 8..255, blocks 0 to 3, ended by the tag's blank at the last byte of block 3
    // and CR LF in block 4: the equals sign is the last one the line can hold.
    PlacedFile f;
    f.Text("MH = A").End("\r\n").TagAt(254, "MN = ").End("\r\n");
    cases.push_back({"TreeNumberTagEndingTheLineAtABlockEnd", f.Bytes(), {3, 254},
                     TableLine("", f.Line(1).substr(5, 50), "A")});
  }
  {
    // Line 1 starts at 61, three bytes before block 1, where its first possible equals
    // sign stands: 61..329, blocks 1 to 5 from there; MN in block 3, the third.
    PlacedFile f;
    f.TagAt(3, "MH = ").FillTo(60).End().TagAt(202, "MN = ").FillTo(330).End();
    cases.push_back({"LineStartingThreeBytesBeforeABlock", f.Bytes(), {3, 202},
                     TableLine("", f.Line(1).substr(5, 50), f.Line(0).substr(5, 100))});
  }
  return cases;
}

/// Every offset of `bytes` that holds the equals sign of a whole tag within its line.
std::vector<std::size_t> TagEqualsIn(std::string_view bytes) {
  std::vector<std::size_t> found;
  for (std::size_t at = 3; at + 1 < bytes.size(); ++at) {
    const std::string_view tag = bytes.substr(at - 3, 5);
    if (tag == "MH = " || tag == "MN = " || tag == "UI = ") found.push_back(at);
  }
  return found;
}

class StringSink final : public desctree::OutputSink {
 public:
  bool Write(std::string_view text) override {
    bytes += text;
    return true;
  }
  std::string bytes;
};

class ScanLongLines
    : public testing::TestWithParam<std::tuple<LongLineCase, std::size_t, Selection>> {};

TEST_P(ScanLongLines, GiveTheTableOfEveryTagInThem) {
  const LongLineCase& tc = std::get<0>(GetParam());
  const std::size_t buffer_size = std::get<1>(GetParam());
  const Selection selection = std::get<2>(GetParam());
  ASSERT_EQ(TagEqualsIn(tc.bytes), tc.tag_equals) << "the case places its tags elsewhere";
  desctree_test::ForEachVectorWidth([&] {
    desctree_test::MemoryByteReader bytes(tc.bytes);
    platform::LineReader lines(bytes, buffer_size, selection);
    auto tables = EmptyTables();
    StringSink table;

    ASSERT_EQ(desctree::ScanDescriptors(lines, *tables), ScanOutcome::Completed);
    ASSERT_TRUE(desctree::WriteTreeTable(*tables, table));

    EXPECT_EQ(table.bytes, tc.table);
  });
}

std::string LongLineCaseName(
    const testing::TestParamInfo<std::tuple<LongLineCase, std::size_t, Selection>>& info) {
  const auto& [tc, buffer_size, selection] = info.param;
  const bool default_size = buffer_size == platform::LineReader::DefaultBufferSize;
  return std::string(tc.name) + "_Buffer" + (default_size ? "Default" : std::to_string(buffer_size)) +
         (selection == Selection::LinesTheScanNeeds ? "_LinesTheScanNeeds" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, ScanLongLines,
    testing::Combine(testing::ValuesIn(LongLineCases()),
                     testing::Values(std::size_t{3}, std::size_t{128},
                                     platform::LineReader::DefaultBufferSize),
                     testing::Values(Selection::EveryLine, Selection::LinesTheScanNeeds)),
    LongLineCaseName);

}  // namespace
