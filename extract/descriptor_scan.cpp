// The descriptor scan: three tag tests per line, credited to the most recent heading.
#include "extract/descriptor_scan.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "extract/block_marks.h"

namespace desctree {
namespace {

constexpr std::size_t TagLength = 5;  // two letters, blank, equals sign, blank

/// Where each of the three tags last starts in a line, or -1 when it is absent.
struct TagStarts {
  std::ptrdiff_t heading = -1;      // "MH = "
  std::ptrdiff_t tree_number = -1;  // "MN = "
  std::ptrdiff_t identifier = -1;   // "UI = "
};

/// `chosen` where `choose` holds, else `other`, by masks: compilers turn a plain select
/// back into a branch here, and which way it goes follows the data.
inline std::ptrdiff_t Select(bool choose, std::ptrdiff_t chosen, std::ptrdiff_t other) {
  const std::ptrdiff_t mask = -static_cast<std::ptrdiff_t>(choose);
  return (chosen & mask) | (other & ~mask);
}

/// Notes the tag, if any, whose equals sign stands at `equals` (at least 3, and before
/// the last character). The updates are selects, so that the kind of field a line holds
/// costs no mispredicted branch.
inline void NoteTag(const char* text, std::size_t equals, TagStarts& starts) {
  const auto start = static_cast<std::ptrdiff_t>(equals - 3);
  const bool blanks = (text[equals - 1] == ' ') & (text[equals + 1] == ' ');
  const char first = text[equals - 3];
  const char second = text[equals - 2];
  const bool m = blanks & (first == 'M');
  starts.heading = Select(m & (second == 'H'), start, starts.heading);
  starts.tree_number = Select(m & (second == 'N'), start, starts.tree_number);
  starts.identifier = Select(blanks & (first == 'U') & (second == 'I'), start, starts.identifier);
}

// An equals sign that completes a tag has three characters before it and one after.
constexpr std::size_t FirstTagEquals = 3;

/// The tags of a line whose source marked them. Most lines lie within two blocks of
/// marks; their two words are taken without a branch on where the line ends.
TagStarts FindMarkedTags(const Line& line) {
  TagStarts starts;
  const char* const text = line.text.data();
  const std::size_t first = line.first_mark;  // the mark of text[0]
  const std::size_t from = first + FirstTagEquals;
  const std::size_t to = first + line.text.size() - 1;  // marks from <= p < to
  const std::size_t from_block = from / MarkBlockSize;
  const std::size_t last_block = (to - 1) / MarkBlockSize;
  const auto note = [&](std::size_t mark) { NoteTag(text, mark - first, starts); };
  if (last_block > from_block + 1) {
    ForEachMark(line.tags, from, to, note);
    return starts;
  }
  const std::uint64_t two_blocks = -static_cast<std::uint64_t>(last_block != from_block);
  const std::uint64_t upto = ~std::uint64_t{0} >> (MarkBlockSize - 1 - (to - 1) % MarkBlockSize);
  std::uint64_t low = line.tags[from_block] & (~std::uint64_t{0} << (from % MarkBlockSize));
  low &= upto | two_blocks;
  std::uint64_t high = line.tags[last_block] & upto & two_blocks;
  for (; low != 0; low &= low - 1) {
    note(from_block * MarkBlockSize + static_cast<std::size_t>(std::countr_zero(low)));
  }
  for (; high != 0; high &= high - 1) {
    note(last_block * MarkBlockSize + static_cast<std::size_t>(std::countr_zero(high)));
  }
  return starts;
}

/// The tags of a line without marks (one that its source gathered or changed): marks its
/// text here, a chunk at a time, each copied with the bytes around it that MarkBlocks
/// reads, so that no byte beyond the line is read.
TagStarts FindUnmarkedTags(std::string_view line) {
  constexpr std::size_t ChunkBlocks = 64;
  constexpr std::size_t ChunkSize = ChunkBlocks * MarkBlockSize;
  constexpr std::size_t Before = MarkBlockSize;  // room for MarkBytesBefore, block-aligned
  static_assert(MarkBytesBefore <= Before && MarkBytesAfter <= MarkBlockSize);
  alignas(MarkBlockSize) char copy[Before + ChunkSize + MarkBlockSize];
  std::uint64_t line_feeds[ChunkBlocks];
  std::uint64_t carriage_returns[ChunkBlocks];
  std::uint64_t end_of_file_marks[ChunkBlocks];
  std::uint64_t tags[ChunkBlocks];
  const BlockMarks marks{line_feeds, carriage_returns, end_of_file_marks, tags};
  TagStarts starts;
  const char* const text = line.data();
  const std::size_t to = line.size() - 1;
  for (std::size_t chunk = 0; chunk < to; chunk += ChunkSize) {
    const std::size_t size = line.size() - chunk < ChunkSize ? line.size() - chunk : ChunkSize;
    const std::size_t blocks = (size + MarkBlockSize - 1) / MarkBlockSize;
    const std::size_t before = chunk < MarkBytesBefore ? chunk : MarkBytesBefore;
    const std::size_t after = line.size() - chunk - size < MarkBytesAfter ? line.size() - chunk - size
                                                                          : MarkBytesAfter;
    std::memset(copy + Before - MarkBytesBefore, 0, MarkBytesBefore);
    std::memcpy(copy + Before - before, text + chunk - before, before + size + after);
    std::memset(copy + Before + size + after, 0, blocks * MarkBlockSize + MarkBytesAfter - size - after);
    MarkBlocks(copy + Before, blocks, marks);
    const std::size_t from = chunk < FirstTagEquals ? FirstTagEquals : chunk;
    const std::size_t end = chunk + size < to ? chunk + size : to;
    ForEachMark(tags, from - chunk, end - chunk,
                [&](std::size_t equals) { NoteTag(text, chunk + equals, starts); });
  }
  return starts;
}

/// Finds all three tags in one pass over the line's tag marks. Knowing where a tag
/// last starts answers whether it is still in the line after the first k characters have
/// been stripped: it is when it starts at k or later.
TagStarts FindTags(const Line& line) {
  if (line.text.size() < TagLength) return {};
  return line.tags != nullptr ? FindMarkedTags(line) : FindUnmarkedTags(line.text);
}

/// Runs the three tests on one line. `CurrentLine` shrinks with each StripTag, and each
/// later test looks only at what is left of it.
ScanOutcome ExamineLine(const Line& line, DescriptorTables& tables) {
  const TagStarts tags = FindTags(line);
  std::string_view CurrentLine = line.text;
  const bool is_heading = tags.heading >= 0;
  const bool is_tree_number = tags.tree_number >= (is_heading ? std::ptrdiff_t{TagLength} : 0);

  // A line the tables have no room for is refused whole, before anything of it is stored.
  if (is_heading && tables.DescriptorCount == DescriptorTables::MaxDescriptors) {
    return ScanOutcome::TooManyDescriptors;
  }
  if (is_tree_number && tables.TreeNumberCount == DescriptorTables::MaxTreeNumbers) {
    return ScanOutcome::TooManyTreeNumbers;
  }

  std::ptrdiff_t stripped = 0;
  if (is_heading) {
    ++tables.DescriptorCount;
    tables.Headings[tables.DescriptorCount].Assign(StripTag(CurrentLine));
    stripped += TagLength;
  }
  if (is_tree_number) {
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
  Line line;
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
