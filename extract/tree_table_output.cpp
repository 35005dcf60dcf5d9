// The tree table writer: each line made whole in memory, then handed over in one write.
#include "extract/tree_table_output.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace desctree {
namespace {

using IdentifierText = decltype(DescriptorTables::Identifiers)::value_type;
using TreeNumberText = decltype(DescriptorTables::TreeNumbers)::value_type;
using HeadingText = decltype(DescriptorTables::Headings)::value_type;

/// The longest line: the three fields at their bounds, two TABs, CR LF.
constexpr std::size_t MaxLineLength =
    IdentifierText::Capacity + 1 + TreeNumberText::Capacity + 1 + HeadingText::Capacity + 2;

/// Copies the whole slot, a fixed number of bytes that the compiler moves without a
/// call, and advances by the text's length only; the bytes beyond it are overwritten next.
template <std::size_t N>
char* Append(char* to, const BoundedText<N>& text) {
  std::memcpy(to, text.chars, N);
  return to + text.length;
}

}  // namespace

bool WriteTreeTable(const DescriptorTables& tables, OutputSink& sink) {
  char line[MaxLineLength + HeadingText::Capacity];  // room for the last whole-slot copy
  for (std::int32_t t = 1; t <= tables.TreeNumberCount; ++t) {
    const std::int32_t owner = tables.TreeOwners[t];
    char* end = Append(line, tables.Identifiers[owner]);
    *end++ = '\t';
    end = Append(end, tables.TreeNumbers[t]);
    *end++ = '\t';
    end = Append(end, tables.Headings[owner]);
    *end++ = '\r';
    *end++ = '\n';
    if (!sink.Write({line, static_cast<std::size_t>(end - line)})) return false;
  }
  return true;
}

}  // namespace desctree
