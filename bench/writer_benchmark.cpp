// The tree table writer, through the 128-byte buffer, into a writer that discards.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/descriptor_generator.h"
#include "bench/memory_streams.h"
#include "extract/descriptor_scan.h"
#include "extract/tree_table_output.h"
#include "platform/buffered_writer.h"
#include "platform/line_reader.h"

namespace desctree::bench {
namespace {

/// The tables of the full-size generated file.
const DescriptorTables& FullSizeTables() {
  // The tables are built once, on first use and before the timed loop, by scanning the generated
  // full-size text through a LineReader with its default settings.
  static const std::unique_ptr<DescriptorTables> tables = [] {
    auto filled = std::make_unique<DescriptorTables>();
    const std::string text = GenerateDescriptorText({});
    MemoryReader input(text);
    platform::LineReader lines(input);
    ScanDescriptors(lines, *filled);
    return filled;
  }();
  return *tables;
}

void WriteFullSizeTable(benchmark::State& state) {
  const DescriptorTables& tables = FullSizeTables();
  NullWriter output;
  for (auto _ : state) {
    // A fresh writer each iteration, flushed at the end of it. `output` lives outside the loop, so
    // its byte count adds up over all iterations.
    platform::BufferedWriter writer(output);
    if (!WriteTreeTable(tables, writer) || !writer.Flush()) {
      state.SkipWithError("the table was not written");
      break;
    }
  }
  // This is the total across every iteration, which is what SetBytesProcessed expects.
  state.SetBytesProcessed(static_cast<std::int64_t>(output.bytes()));
  state.SetItemsProcessed(state.iterations() * tables.TreeNumberCount);  // table lines
}

BENCHMARK(WriteFullSizeTable)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace desctree::bench
