// A deterministic descriptor file of invented records, shaped like one yearly edition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace desctree::bench {

struct GeneratorOptions {
  std::int32_t records = 22600;       // heading lines; the tables hold 25,000
  std::int32_t tree_numbers = 40000;  // tree-number lines; the tables hold 50,000
  int note_scale = 1;                 // scope notes this many times longer
  std::size_t long_line_bytes = 0;    // when > 0, one scope-note line of this many bytes
  std::uint64_t seed = 2004;
};

struct GeneratedFile {
  std::int32_t records = 0;
  std::int32_t tree_numbers = 0;
  std::uint64_t bytes = 0;
};

/// Passes the file's text to `emit` in order, piece by piece. Every record opens with
/// "*NEWRECORD", "RECTYPE = D" and "MH = ", carries the usual fields, ends with "UI = "
/// and a blank line; lines end in CR LF. The scope notes draw on their own random stream,
/// so `note_scale` and `long_line_bytes` change no heading, tree number or identifier:
/// every variant gives the same tree table. `records` must be at least 1 and
/// `tree_numbers` at least `records`.
GeneratedFile GenerateDescriptorFile(const GeneratorOptions& options,
                                     const std::function<void(std::string_view)>& emit);

/// The whole file in memory.
std::string GenerateDescriptorText(const GeneratorOptions& options);

}  // namespace desctree::bench
