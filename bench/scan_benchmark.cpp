// The line reader and the descriptor scan on a generated descriptor file held in memory.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/descriptor_generator.h"
#include "bench/memory_streams.h"
#include "extract/block_marks.h"
#include "extract/descriptor_scan.h"
#include "platform/line_reader.h"

namespace desctree::bench {
namespace {

const std::string& FullSizeFile() {
  static const std::string text = GenerateDescriptorText({});
  return text;
}

const std::string& LongNotesFile() {
  static const std::string text = GenerateDescriptorText({.note_scale = 4});
  return text;
}

using FileText = const std::string& (*)();

/// The line reader alone: every line given, none examined.
void ReadLines(benchmark::State& state, FileText file) {
  const std::string& text = file();
  std::int64_t count = 0;
  for (auto _ : state) {
    MemoryReader input(text);
    platform::LineReader lines(input);
    Line line;
    while (lines.NextLine(line) == LineStatus::Line) ++count;
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(count);  // lines
}

/// The whole scan, as the program makes it: lines through the line reader, which passes
/// over those the scan would ignore, into the tables.
void ScanDescriptorFile(benchmark::State& state, FileText file) {
  const std::string& text = file();
  const auto tables = std::make_unique<DescriptorTables>();
  for (auto _ : state) {
    // Every slot the scan reaches is overwritten; only the counters must start again at 0.
    tables->DescriptorCount = 0;
    tables->TreeNumberCount = 0;
    MemoryReader input(text);
    platform::LineReader lines(input, platform::LineReader::DefaultBufferSize,
                               platform::LineReader::Selection::LinesTheScanNeeds);
    if (ScanDescriptors(lines, *tables) != ScanOutcome::Completed) {
      state.SkipWithError("the scan did not complete");
      break;
    }
    benchmark::DoNotOptimize(tables->TreeNumberCount);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(state.iterations() * tables->TreeNumberCount);  // tree numbers
}

/// The same scan of the full-size file, with each vector width the processor has.
void ScanAtWidth(benchmark::State& state, VectorWidth width) {
  if (!CpuHasVectorWidth(width)) {
    state.SkipWithError("this processor lacks the width");
    return;
  }
  UseVectorWidth(width);
  ScanDescriptorFile(state, &FullSizeFile);
  UseVectorWidth(WidestVectorWidth());
}

BENCHMARK_CAPTURE(ReadLines, full_size, &FullSizeFile)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadLines, long_notes, &LongNotesFile)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ScanDescriptorFile, full_size, &FullSizeFile)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ScanDescriptorFile, long_notes, &LongNotesFile)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ScanAtWidth, full_size_plain, VectorWidth::Plain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ScanAtWidth, full_size_sse2, VectorWidth::Sse2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ScanAtWidth, full_size_avx2, VectorWidth::Avx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ScanAtWidth, full_size_avx512, VectorWidth::Avx512)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace desctree::bench
