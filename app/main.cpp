// desctree: turns the descriptor file at c:\tesk\mesh\d2004.bin into the tree table
// desctree.txt. Writes "Begin", scans, writes the table, writes "End", waits for Enter.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "extract/descriptor_scan.h"
#include "extract/tree_table_output.h"
#include "platform/buffered_writer.h"
#include "platform/file.h"
#include "platform/large_pages.h"
#include "platform/line_reader.h"
#include "platform/process.h"
#include "platform/std_handles.h"

namespace {

using desctree::DescriptorTables;
using desctree::ScanOutcome;

constexpr std::string_view DescriptorPath = "c:\\tesk\\mesh\\d2004.bin";
constexpr std::string_view TreeTableName = "desctree.txt";

/// The tables in zero-filled static storage, padded to whole large pages, so that the
/// host can back them with a few large pages. Pages the scan never reaches are never
/// touched: an empty descriptor file costs no page of them.
struct alignas(platform::LargePageSize) TableStorage {
  static constexpr std::size_t Size =
      (sizeof(DescriptorTables) + platform::LargePageSize - 1) / platform::LargePageSize *
      platform::LargePageSize;
  union {
    DescriptorTables tables;
    char pages[Size];
  };
};
TableStorage storage;  // zero-initialised: all slots empty, both counters 0
DescriptorTables& tables = storage.tables;

std::string Report(std::string_view what, std::string_view subject, const std::string& reason) {
  return std::string(what) + " " + std::string(subject) + ": " + reason;
}

/// Ends the run with `last_line` on the console, then the closing wait.
[[noreturn]] void Finish(std::string_view last_line, int status) {
  platform::WriteStandardOutput(last_line);
  platform::WriteStandardOutput("\r\n");
  platform::SkipStandardInputLine();
  platform::EndProcess(status);
}

/// A line too long to hold: the fixed-form report straight after "Begin", and no wait.
[[noreturn]] void ReportOutOfMemory(std::uintptr_t allocation_site) {
  char address[9];
  std::snprintf(address, sizeof address, "%08X", platform::ImageAddress(allocation_site));
  const std::string report = "Exception EOutOfMemory in module " + platform::ModuleFileName() +
                             " at " + address + ".\nOut of memory.\r\n";
  platform::FlushStandardOutput();
  platform::WriteStandardOutputDirect(report);
  platform::EndProcess(1);
}

/// Fills `tables` from the descriptor file, which is closed again on return.
/// Yields the report when the table cannot be made from it.
std::optional<std::string> ScanDescriptorFile() {
  platform::FileResult input = platform::OpenForSharedReading(DescriptorPath);
  if (input.error) return Report("Cannot open", DescriptorPath, platform::ErrorText(input.error));
  platform::LineReader lines(input.file, platform::LineReader::DefaultBufferSize,
                             platform::LineReader::Selection::LinesTheScanNeeds);
  switch (desctree::ScanDescriptors(lines, tables)) {
    case ScanOutcome::Completed:
      return std::nullopt;
    case ScanOutcome::ReadFailed:
      return Report("Cannot read", DescriptorPath, platform::ErrorText(lines.ReadError()));
    case ScanOutcome::OutOfMemory:
      ReportOutOfMemory(lines.FailedAllocationSite());
    case ScanOutcome::TooManyDescriptors:
      return Report("Too many descriptors in", DescriptorPath,
                    "more than " + std::to_string(DescriptorTables::MaxDescriptors));
    case ScanOutcome::TooManyTreeNumbers:
      return Report("Too many tree numbers in", DescriptorPath,
                    "more than " + std::to_string(DescriptorTables::MaxTreeNumbers));
  }
  return std::nullopt;
}

/// Creates desctree.txt and writes the whole table into it. A table that could not be
/// written whole is removed, so that no partial table is left looking complete; where
/// even that fails, the report says so.
std::optional<std::string> WriteTreeTableFile() {
  platform::FileResult output = platform::CreateForWriting(TreeTableName);
  if (output.error) return Report("Cannot create", TreeTableName, platform::ErrorText(output.error));
  platform::BufferedWriter writer(output.file);
  platform::Error error;
  if (!desctree::WriteTreeTable(tables, writer) || !writer.Flush()) {
    error = writer.error();
  } else {
    error = output.file.Close();
  }
  if (!error) return std::nullopt;
  std::string report = Report("Cannot write", TreeTableName, platform::ErrorText(error));
  if (const platform::Error kept = platform::CloseAndRemove(output.file, TreeTableName)) {
    report += " (the incomplete file could not be removed: " + platform::ErrorText(kept) + ")";
  }
  return report;
}

}  // namespace

int main() {  // arguments are ignored
  platform::PreferLargePages(storage.pages, sizeof storage.pages);
  platform::WriteStandardOutput("Begin\r\n");
  if (std::optional<std::string> failure = ScanDescriptorFile()) Finish(*failure, 1);
  if (std::optional<std::string> failure = WriteTreeTableFile()) Finish(*failure, 1);
  Finish("End", 0);
}
