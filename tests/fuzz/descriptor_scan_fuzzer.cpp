// libFuzzer target: arbitrary bytes through the line reader, the scan and the tree table
// writer, held against the reference, with each vector width the processor has: the
// reader giving every line, and passing over those the scan would ignore, the latter
// also with its default buffer. The first byte chooses the reader's buffer size (1 to
// 128); the rest is the descriptor file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "extract/block_marks.h"
#include "extract/descriptor_scan.h"
#include "extract/tree_table_output.h"
#include "platform/buffered_writer.h"
#include "platform/line_reader.h"
#include "reference_tree_table.h"
#include "tests/support/memory_streams.h"

namespace {

using desctree::DescriptorTables;
using desctree::ScanOutcome;

DescriptorTables tables;  // static, as in the program: too big for the stack

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "desctree fuzz check failed: %s\n", what);
  std::abort();
}

void Check(bool holds, const char* what) {
  if (!holds) Fail(what);
}

/// Puts back the empty state in the slots that a scan can have written.
void ClearUsedSlots() {
  for (std::int32_t d = 0; d <= tables.DescriptorCount; ++d) {
    tables.Headings[d] = {};
    tables.Identifiers[d] = {};
  }
  for (std::int32_t t = 0; t <= tables.TreeNumberCount; ++t) {
    tables.TreeNumbers[t] = {};
    tables.TreeOwners[t] = 0;
  }
  tables.DescriptorCount = 0;
  tables.TreeNumberCount = 0;
}

bool SameOutcome(ScanOutcome outcome, reference::Outcome expected) {
  switch (expected) {
    case reference::Outcome::Completed:
      return outcome == ScanOutcome::Completed;
    case reference::Outcome::TooManyDescriptors:
      return outcome == ScanOutcome::TooManyDescriptors;
    case reference::Outcome::TooManyTreeNumbers:
      return outcome == ScanOutcome::TooManyTreeNumbers;
  }
  return false;
}

/// Walks `text` by the reference's field lengths, since a field may hold a TAB:
/// identifier (0-7) TAB tree number (0-50) TAB heading (0-100) CR LF, line after line.
void CheckLayout(std::string_view text, const std::vector<reference::TableLine>& lines) {
  for (const reference::TableLine& line : lines) {
    Check(line.identifier.size() <= 7, "identifier longer than 7");
    Check(line.tree_number.size() <= 50, "tree number longer than 50");
    Check(line.heading.size() <= 100, "heading longer than 100");
    for (const std::string_view field :
         {std::string_view(line.identifier), std::string_view("\t"),
          std::string_view(line.tree_number), std::string_view("\t"),
          std::string_view(line.heading), std::string_view("\r\n")}) {
      Check(text.substr(0, field.size()) == field, "table line differs from the reference");
      text.remove_prefix(field.size());
    }
  }
  Check(text.empty(), "table has bytes beyond its last line");
}

/// Every write to the file is a full 128-byte buffer, except a shorter last one.
void CheckWriteSizes(const std::vector<std::size_t>& sizes) {
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const bool last = i + 1 == sizes.size();
    Check(sizes[i] == platform::BufferedWriter::BufferSize ||
              (last && sizes[i] > 0 && sizes[i] < platform::BufferedWriter::BufferSize),
          "a write to the file is not a 128-byte step");
  }
}

/// One run of the reader, the scan and the writer over `input`, held against `expected`.
void CheckOneRun(const std::string& input, std::size_t buffer_size,
                 platform::LineReader::Selection selection, const reference::TreeTable& expected) {
  desctree_test::MemoryByteReader file_bytes(input);
  platform::LineReader lines(file_bytes, buffer_size, selection);
  const ScanOutcome outcome = desctree::ScanDescriptors(lines, tables);
  Check(tables.DescriptorCount >= 0 && tables.DescriptorCount <= DescriptorTables::MaxDescriptors,
        "descriptor count outside the capacity");
  Check(tables.TreeNumberCount >= 0 && tables.TreeNumberCount <= DescriptorTables::MaxTreeNumbers,
        "tree number count outside the capacity");
  for (std::int32_t t = 1; t <= tables.TreeNumberCount; ++t) {
    Check(tables.TreeOwners[t] >= 0 && tables.TreeOwners[t] <= tables.DescriptorCount,
          "tree number owned by a descriptor not yet read");
  }

  desctree_test::RecordingByteWriter table_file;
  platform::BufferedWriter writer(table_file);
  Check(desctree::WriteTreeTable(tables, writer) && writer.Flush(), "writing to memory failed");

  Check(SameOutcome(outcome, expected.outcome), "scan outcome differs from the reference");
  Check(tables.DescriptorCount == expected.descriptor_count, "descriptor count differs");
  Check(static_cast<std::size_t>(tables.TreeNumberCount) == expected.lines.size(),
        "tree number count differs");
  const std::string table = table_file.Stream();
  CheckLayout(table, expected.lines);
  Check(table == reference::TableText(expected), "table differs from the reference");
  CheckWriteSizes(table_file.Sizes());

  ClearUsedSlots();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t buffer_size = 1 + data[0] % 128;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const reference::TreeTable expected = reference::BuildTreeTable(input);
  for (const desctree::VectorWidth width :
       {desctree::VectorWidth::Plain, desctree::VectorWidth::Sse2, desctree::VectorWidth::Avx2,
        desctree::VectorWidth::Avx512}) {
    if (!desctree::CpuHasVectorWidth(width)) continue;
    desctree::UseVectorWidth(width);
    using Selection = platform::LineReader::Selection;
    CheckOneRun(input, buffer_size, Selection::EveryLine, expected);
    CheckOneRun(input, buffer_size, Selection::LinesTheScanNeeds, expected);
    CheckOneRun(input, platform::LineReader::DefaultBufferSize, Selection::LinesTheScanNeeds, expected);
  }
  return 0;
}
