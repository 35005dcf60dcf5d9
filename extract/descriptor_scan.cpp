// The descriptor scan: three tag tests per line, credited to the most recent heading.
#include "extract/descriptor_scan.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace desctree {
namespace {

constexpr std::size_t TagLength = 5;  // two letters, blank, equals sign, blank

/// Where each of the three tags last starts in a line, or -1 when it is absent.
struct TagStarts {
  std::ptrdiff_t heading = -1;      // "MH = "
  std::ptrdiff_t tree_number = -1;  // "MN = "
  std::ptrdiff_t identifier = -1;   // "UI = "
};

/// Notes the tag, if any, whose equals sign stands at `equals` (at least 3, and before
/// the last character). The updates are plain selects, so that the kind of field a line
/// holds costs no mispredicted branch.
inline void NoteTag(const char* text, std::size_t equals, TagStarts& starts) {
  const auto start = static_cast<std::ptrdiff_t>(equals - 3);
  const bool blanks = text[equals - 1] == ' ' && text[equals + 1] == ' ';
  const char first = text[equals - 3];
  const char second = text[equals - 2];
  const bool m = blanks && first == 'M';
  starts.heading = m && second == 'H' ? start : starts.heading;
  starts.tree_number = m && second == 'N' ? start : starts.tree_number;
  starts.identifier = blanks && first == 'U' && second == 'I' ? start : starts.identifier;
}

inline void NoteTags(const char* text, std::size_t from, unsigned equals_signs, TagStarts& starts) {
  for (; equals_signs != 0; equals_signs &= equals_signs - 1) {
    NoteTag(text, from + static_cast<std::size_t>(std::countr_zero(equals_signs)), starts);
  }
}

#if defined(__SSE2__)
constexpr std::size_t Block = 16;

inline unsigned EqualsSigns(__m128i bytes) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('='))));
}

/// One bit for each '=' among the `count` bytes at `text`, for a count of at most 16,
/// read without touching a byte beyond them: two overlapping loads cover the count.
inline unsigned EqualsSignsInShortRun(const char* text, std::size_t count) {
  if (count >= 8) {
    const auto* const first = reinterpret_cast<const __m128i*>(text);
    const auto* const last = reinterpret_cast<const __m128i*>(text + count - 8);
    return EqualsSigns(_mm_loadl_epi64(first)) | EqualsSigns(_mm_loadl_epi64(last)) << (count - 8);
  }
  if (count >= 4) {
    std::int32_t first = 0;
    std::int32_t last = 0;
    std::memcpy(&first, text, 4);
    std::memcpy(&last, text + count - 4, 4);
    return (EqualsSigns(_mm_cvtsi32_si128(first)) & 0xF) |
           (EqualsSigns(_mm_cvtsi32_si128(last)) & 0xF) << (count - 4);
  }
  unsigned signs = 0;
  for (std::size_t i = 0; i < count; ++i) signs |= static_cast<unsigned>(text[i] == '=') << i;
  return signs;
}
#endif

/// Finds all three tags in one pass over the line, by visiting each equals sign.
/// Knowing where a tag last starts answers whether it is still in the line after the
/// first k characters have been stripped: it is when it starts at k or later.
TagStarts FindTags(std::string_view line) {
  TagStarts starts;
  // An equals sign that completes a tag has three characters before it and one after.
  constexpr std::size_t from = 3;
  if (line.size() < from + 2) return starts;
  const char* const text = line.data();
  const std::size_t to = line.size() - 1;
#if defined(__SSE2__)
  if (to - from <= Block) {
    NoteTags(text, from, EqualsSignsInShortRun(text + from, to - from), starts);
    return starts;
  }
  std::size_t at = from;
  for (; at + Block <= to; at += Block) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    NoteTags(text, at, EqualsSigns(bytes), starts);
  }
  if (at < to) {  // the rest, as the last 16 bytes without those already seen
    const std::size_t last = to - Block;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + last));
    NoteTags(text, last, EqualsSigns(bytes) & (~0u << (at - last)), starts);
  }
#else
  for (std::size_t at = from; at < to; ++at) {
    const void* found = std::memchr(text + at, '=', to - at);
    if (found == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const char*>(found) - text);
    NoteTag(text, at, starts);
  }
#endif
  return starts;
}

/// Runs the three tests on one line. `CurrentLine` shrinks with each StripTag, and each
/// later test looks only at what is left of it.
ScanOutcome ExamineLine(std::string_view CurrentLine, DescriptorTables& tables) {
  const TagStarts tags = FindTags(CurrentLine);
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
