// A plainly written second implementation of the line input rules, the three tag tests
// and the table layout, for the fuzzer to hold the product against.
#pragma once

#include <string>
#include <vector>

namespace reference {

enum class Outcome { Completed, TooManyDescriptors, TooManyTreeNumbers };

/// One line of the tree table, as its three fields.
struct TableLine {
  std::string identifier;
  std::string tree_number;
  std::string heading;
};

struct TreeTable {
  Outcome outcome = Outcome::Completed;
  int descriptor_count = 0;
  std::vector<TableLine> lines;  // one per tree number stored, in input order
};

/// Splits `input` at LF, drops every CR, and stops where a line would begin with
/// Ctrl-Z (26). The last line needs no LF.
std::vector<std::string> SplitLines(const std::string& input);

/// Runs the heading, tree-number and identifier tests over the lines of `input` and
/// builds the table from what they stored; stops at the first line beyond the capacity
/// (25,000 headings, 50,000 tree numbers) before storing anything of it.
TreeTable BuildTreeTable(const std::string& input);

/// The bytes of desctree.txt for `table`.
std::string TableText(const TreeTable& table);

}  // namespace reference
