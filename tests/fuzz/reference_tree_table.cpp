// The reference: std::string all the way, no buffers, no single-pass tricks.
#include "reference_tree_table.h"

#include <algorithm>
#include <cstddef>

namespace reference {
namespace {

constexpr std::size_t MaxDescriptors = 25000;
constexpr std::size_t MaxTreeNumbers = 50000;

// Drops the first five characters wherever the tag stood; erase clamps the count, so a line
// shorter than five becomes empty.
void StripTag(std::string& line) { line.erase(0, 5); }

}  // namespace

std::vector<std::string> SplitLines(const std::string& input) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Ctrl-Z (26) ends the input only where a line would begin, and inside a line it stays text. An
  // input ending in LF leaves start at its size, so no empty last line is added.
  while (start < input.size() && input[start] != 26) {
    const std::size_t end = input.find('\n', start);
    std::string line = input.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Every CR goes, inside the line as well as at its end.
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

TreeTable BuildTreeTable(const std::string& input) {
  std::vector<std::string> headings(1);  // slot 0: before the first heading
  std::vector<std::string> identifiers(1);
  std::vector<std::string> tree_numbers;
  std::vector<std::size_t> owners;
  TreeTable table;

  // The loop takes a copy of each line because StripTag changes it, and the three tests run in
  // turn on what the one before left: "MH = MN = C01.1" stores heading "MN = C01.1" and tree
  // number "C01.1".
  for (std::string line : SplitLines(input)) {
    if (line.find("MH = ") != std::string::npos) {
      // Slot 0 is no descriptor, hence the minus one; the check comes before this line stores
      // anything.
      if (headings.size() - 1 == MaxDescriptors) {
        table.outcome = Outcome::TooManyDescriptors;
        break;
      }
      StripTag(line);
      headings.push_back(line.substr(0, 100));
      identifiers.push_back("");
    }
    if (line.find("MN = ") != std::string::npos) {
      if (tree_numbers.size() == MaxTreeNumbers) {
        table.outcome = Outcome::TooManyTreeNumbers;
        break;
      }
      StripTag(line);
      tree_numbers.push_back(line.substr(0, 50));
      // The owner is the slot of the most recent heading, or 0 before the first.
      owners.push_back(headings.size() - 1);
    }
    if (line.find("UI = ") != std::string::npos) {
      StripTag(line);
      // back() is the newest heading's slot, or slot 0 before any heading; a later identifier
      // replaces an earlier one.
      identifiers.back() = line.substr(0, 7);
    }
  }

  table.descriptor_count = static_cast<int>(headings.size() - 1);
  for (std::size_t t = 0; t < tree_numbers.size(); ++t) {
    table.lines.push_back({identifiers[owners[t]], tree_numbers[t], headings[owners[t]]});
  }
  return table;
}

std::string TableText(const TreeTable& table) {
  std::string text;
  for (const TableLine& line : table.lines) {
    text += line.identifier + "\t" + line.tree_number + "\t" + line.heading + "\r\n";
  }
  return text;
}

}  // namespace reference
