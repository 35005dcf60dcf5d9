// The tree table writer: the exact bytes of each line, one write to a line, and the stop
// at the first failed write.
#include "extract/tree_table_output.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/reused_tables.h"

namespace {

/// Keeps each write; with `fail_on` set, that write (counted from 1) is refused.
class RecordingSink final : public desctree::OutputSink {
 public:
  explicit RecordingSink(int fail_on = 0) : fail_on_(fail_on) {}

  bool Write(std::string_view text) override {
    writes.emplace_back(text);
    // Reports failure exactly when the number of writes so far equals fail_on_. The refused write
    // is still kept, so after a stop writes.size() is the failing write's number. With fail_on_ 0,
    // nothing is ever refused, since the size is at least 1 by this point.
    return static_cast<int>(writes.size()) != fail_on_;
  }

  // Joins the writes in order, so cases compare the bytes written no matter how they were split
  // among writes.
  std::string Bytes() const {
    std::string bytes;
    for (const std::string& write : writes) bytes += write;
    return bytes;
  }

  std::vector<std::string> writes;

 private:
  // 0 refuses no write; otherwise it is the number, counted from 1, of the one write to refuse.
  int fail_on_;
};

struct Descriptor {
  std::string identifier;
  std::string heading;
};

struct TreeNumber {
  std::string value;
  // Index of the descriptor whose identifier and heading this line carries. 0 picks slot 0: the
  // identifier before the first heading, and a heading this helper never assigns.
  std::int32_t owner;
};

/// The tables as the scan would leave them: slot 0 of Identifiers, descriptors from 1,
/// tree numbers from 1.
struct TableContents {
  std::string identifier_before_first_heading;
  std::vector<Descriptor> descriptors;
  std::vector<TreeNumber> tree_numbers;
};

// Pre-incrementing the counts puts the first descriptor and the first tree number at index 1, in
// list order. So owner 3 means the third listed descriptor, and slot 0 keeps only the separate
// identifier.
desctree_test::TablesPtr TablesHolding(const TableContents& contents) {
  desctree_test::TablesPtr tables = desctree_test::EmptyTables();
  tables->Identifiers[0].Assign(contents.identifier_before_first_heading);
  for (const Descriptor& descriptor : contents.descriptors) {
    const std::int32_t d = ++tables->DescriptorCount;
    tables->Identifiers[d].Assign(descriptor.identifier);
    tables->Headings[d].Assign(descriptor.heading);
  }
  for (const TreeNumber& tree_number : contents.tree_numbers) {
    const std::int32_t t = ++tables->TreeNumberCount;
    tables->TreeNumbers[t].Assign(tree_number.value);
    tables->TreeOwners[t] = tree_number.owner;
  }
  return tables;
}

struct TableCase {
  const char* name;
  TableContents contents;
  std::string bytes;
};

// Lets gtest name a failing case instead of dumping its raw bytes.
void PrintTo(const TableCase& tc, std::ostream* os) { *os << tc.name; }

// Lengths 100 and 50, each ending in '!', so a field cut short changes the compared bytes.
const std::string Heading100 = std::string(99, 'h') + "!";
const std::string TreeNumber50 = std::string(49, 't') + "!";

// Each expected line is identifier, tab, tree number, tab, heading, CRLF, in tree-number order.
// For example, descriptors D1..D3 with tree numbers owned by 1 and 3 give two lines, and D2 gives
// none.
std::vector<TableCase> TableCases() {
  return {
      {"NoTreeNumbers", {"", {{"D000001", "Calcimycin"}}, {}}, ""},
      {"ThreeTreeNumbersOfOneDescriptor",
       {"", {{"D000001", "Calcimycin"}}, {{"D03.633", 1}, {"D03.438", 1}, {"D04.1", 1}}},
       "D000001\tD03.633\tCalcimycin\r\n"
       "D000001\tD03.438\tCalcimycin\r\n"
       "D000001\tD04.1\tCalcimycin\r\n"},
      {"DescriptorWithoutTreeNumbersIsLeftOut",
       {"", {{"D1", "First"}, {"D2", "Second"}, {"D3", "Third"}}, {{"A01", 1}, {"C01", 3}}},
       "D1\tA01\tFirst\r\nD3\tC01\tThird\r\n"},
      {"OwnerZeroTakesSlotZero", {"D0", {{"D1", "First"}}, {{"Z01", 0}}}, "D0\tZ01\t\r\n"},
      {"EmptyFieldsMakeTabsTouch",
       {"", {{"", "Heading"}, {"D2", ""}}, {{"", 1}, {"A01", 2}, {"", 0}}},
       "\t\tHeading\r\nD2\tA01\t\r\n\t\t\r\n"},
      {"HeadingWithTabWrittenAsIs",
       {"", {{"D1", "Left\tRight"}}, {{"A01", 1}}},
       "D1\tA01\tLeft\tRight\r\n"},
      {"LongestLine",
       {"", {{"D123456", Heading100}}, {{TreeNumber50, 1}}},
       "D123456\t" + TreeNumber50 + "\t" + Heading100 + "\r\n"},
      {"BytesAsStored",
       {"", {{std::string("\0\x80", 2), "\xFF\xE9"}}, {{"\x01", 1}}},
       std::string("\0\x80\t\x01\t\xFF\xE9\r\n", 9)},
  };
}

class TreeTableBytes : public testing::TestWithParam<TableCase> {};

TEST_P(TreeTableBytes, WritesEachTreeNumberAsOneLine) {
  const TableCase& tc = GetParam();
  const auto tables = TablesHolding(tc.contents);
  RecordingSink sink;

  EXPECT_TRUE(desctree::WriteTreeTable(*tables, sink));

  EXPECT_EQ(sink.Bytes(), tc.bytes);
  // Asserts one write per line, i.e. one write for each tree number.
  EXPECT_EQ(sink.writes.size(), tc.contents.tree_numbers.size());
}

INSTANTIATE_TEST_SUITE_P(Tables, TreeTableBytes, testing::ValuesIn(TableCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The longest line, then one with every field empty, then a short one. Each write must start
// fresh, so a short line carries no bytes left over from a longer one before it.
TEST(TreeTableWrites, OneWriteToALineWithNothingLeftOfTheLineBefore) {
  const auto tables = TablesHolding({"", {{"D123456", Heading100}, {"", ""}, {"D2", "Second"}},
                                     {{TreeNumber50, 1}, {"", 2}, {"B", 3}}});
  RecordingSink sink;

  EXPECT_TRUE(desctree::WriteTreeTable(*tables, sink));

  EXPECT_EQ(sink.writes, (std::vector<std::string>{
                             "D123456\t" + TreeNumber50 + "\t" + Heading100 + "\r\n",
                             "\t\t\r\n", "D2\tB\tSecond\r\n"}));
}

TEST(TreeTableWrites, LongestLineIs161Bytes) {
  const auto tables = TablesHolding({"", {{"D123456", Heading100}}, {{TreeNumber50, 1}}});
  RecordingSink sink;

  EXPECT_TRUE(desctree::WriteTreeTable(*tables, sink));

  // 7 (D123456) + 1 + 50 + 1 + 100 + 2 (CRLF) = 161.
  EXPECT_EQ(sink.Bytes().size(), 161u);
}

class TreeTableFailure : public testing::TestWithParam<int> {};

TEST_P(TreeTableFailure, StopsAtTheFirstFailedWrite) {
  const int failing_write = GetParam();
  // One descriptor owning three tree numbers gives three lines, so the refused write can be the
  // first, the second or the last.
  const auto tables = TablesHolding({"", {{"D1", "First"}}, {{"A01", 1}, {"A02", 1}, {"A03", 1}}});
  RecordingSink sink(failing_write);

  EXPECT_FALSE(desctree::WriteTreeTable(*tables, sink));

  // Stopping at the refused write leaves exactly failing_write writes, that write included. Any
  // later write would make the count larger.
  EXPECT_EQ(sink.writes.size(), static_cast<std::size_t>(failing_write));
}

// The first line, one in the middle and the last.
INSTANTIATE_TEST_SUITE_P(Writes, TreeTableFailure, testing::Values(1, 2, 3));

}  // namespace
