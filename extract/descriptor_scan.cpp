// The descriptor scan: three tag tests per line, credited to the most recent heading.
#include "extract/descriptor_scan.h"

#include <cstddef>
#include <cstring>

namespace desctree {
namespace {

constexpr std::size_t TagLength = 5;  // two letters, blank, equals sign, blank

/// Where each of the three tags last starts in a line, or -1 when it is absent.
struct TagStarts {
  std::ptrdiff_t heading = -1;      // "MH = "
  std::ptrdiff_t tree_number = -1;  // "MN = "
  std::ptrdiff_t identifier = -1;   // "UI = "
};

/// Finds all three tags in one pass over the line, by visiting each equals sign.
/// Knowing where a tag last starts answers whether it is still in the line after the
/// first k characters have been stripped: it is when it starts at k or later.
TagStarts FindTags(std::string_view line) {
  TagStarts starts;
  const char* const text = line.data();
  const std::size_t size = line.size();
  std::size_t at = 3;  // an equals sign that completes a tag has three characters before it
  while (at + 1 < size) {
    const void* found = std::memchr(text + at, '=', size - 1 - at);
    if (found == nullptr) break;
    const std::size_t equals = static_cast<std::size_t>(static_cast<const char*>(found) - text);
    if (text[equals - 1] == ' ' && text[equals + 1] == ' ') {
      const char first = text[equals - 3];
      const char second = text[equals - 2];
      const auto start = static_cast<std::ptrdiff_t>(equals - 3);
      if (first == 'M' && second == 'H') {
        starts.heading = start;
      } else if (first == 'M' && second == 'N') {
        starts.tree_number = start;
      } else if (first == 'U' && second == 'I') {
        starts.identifier = start;
      }
    }
    at = equals + 1;
  }
  return starts;
}

/// Runs the three tests on one line. `CurrentLine` shrinks with each StripTag, and each
/// later test looks only at what is left of it.
ScanOutcome ExamineLine(std::string_view CurrentLine, DescriptorTables& tables) {
  const TagStarts tags = FindTags(CurrentLine);
  std::ptrdiff_t stripped = 0;

  if (tags.heading >= stripped) {
    if (tables.DescriptorCount == DescriptorTables::MaxDescriptors) {
      return ScanOutcome::TooManyDescriptors;
    }
    ++tables.DescriptorCount;
    tables.Headings[tables.DescriptorCount].Assign(StripTag(CurrentLine));
    stripped += TagLength;
  }
  if (tags.tree_number >= stripped) {
    if (tables.TreeNumberCount == DescriptorTables::MaxTreeNumbers) {
      return ScanOutcome::TooManyTreeNumbers;
    }
    ++tables.TreeNumberCount;
    tables.TreeNumbers[tables.TreeNumberCount].Assign(StripTag(CurrentLine));
    tables.TreeOwners[tables.TreeNumberCount] = tables.DescriptorCount;
    stripped += TagLength;
  }
  if (tags.identifier >= stripped) {
    tables.Identifiers[tables.DescriptorCount].Assign(StripTag(CurrentLine));
  }
  return ScanOutcome::Completed;
}

}  // namespace

std::string_view StripTag(std::string_view& CurrentLine) {
  CurrentLine.remove_prefix(CurrentLine.size() < TagLength ? CurrentLine.size() : TagLength);
  return CurrentLine;
}

ScanOutcome ScanDescriptors(LineSource& lines, DescriptorTables& tables) {
  std::string_view line;
  for (;;) {
    switch (lines.NextLine(line)) {
      case LineStatus::Line:
        break;
      case LineStatus::End:
        return ScanOutcome::Completed;
      case LineStatus::ReadFailed:
        return ScanOutcome::ReadFailed;
      case LineStatus::OutOfMemory:
        return ScanOutcome::OutOfMemory;
    }
    if (const ScanOutcome outcome = ExamineLine(line, tables); outcome != ScanOutcome::Completed) {
      return outcome;
    }
  }
}

}  // namespace desctree
