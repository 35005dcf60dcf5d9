// make_descriptor_file: writes an invented descriptor file of the size of one yearly edition.
//   make_descriptor_file [--records N] [--tree-numbers N] [--note-scale K]
//                        [--long-line-bytes N] [--seed S] OUTPUT
// Prints the number of records, tree numbers and bytes written on standard output.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bench/descriptor_generator.h"

namespace {

using desctree::bench::GeneratorOptions;

// These limits match the table sizes the generator header names; Parse rejects anything larger.
constexpr std::int32_t MaxRecords = 25000;
constexpr std::int32_t MaxTreeNumbers = 50000;

[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr,
               "make_descriptor_file: %s\n"
               "usage: make_descriptor_file [--records N] [--tree-numbers N] [--note-scale K]\n"
               "                            [--long-line-bytes N] [--seed S] OUTPUT\n",
               problem.c_str());
  // Every argument error exits with status 2, while main returns 1 on a file failure.
  std::exit(2);
}

unsigned long long Number(std::string_view option, const char* text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // Rejects an empty value and anything after the digits: "12x" fails, while "12" gives 12.
  if (*text == '\0' || *end != '\0') Usage("not a number for " + std::string(option) + ": " + text);
  return value;
}

struct Arguments {
  GeneratorOptions options;
  const char* output = nullptr;
};

Arguments Parse(int argc, char** argv) {
  Arguments arguments;
  GeneratorOptions& options = arguments.options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    // Any argument that does not start with "--" is the output path, and only one is allowed.
    if (!option.starts_with("--")) {
      if (arguments.output != nullptr) Usage("more than one output file");
      arguments.output = argv[i];
      continue;
    }
    // Every option takes the next argument as its number, and that argument is consumed whatever
    // the option is. An unknown option is therefore reported only after its value parses.
    if (i + 1 == argc) Usage("no value for " + std::string(option));
    const unsigned long long value = Number(option, argv[++i]);
    if (option == "--records") {
      options.records = static_cast<std::int32_t>(value);
    } else if (option == "--tree-numbers") {
      options.tree_numbers = static_cast<std::int32_t>(value);
    } else if (option == "--note-scale") {
      options.note_scale = static_cast<int>(value);
    } else if (option == "--long-line-bytes") {
      options.long_line_bytes = value;
    } else if (option == "--seed") {
      options.seed = value;
    } else {
      Usage("unknown option " + std::string(option));
    }
  }
  if (arguments.output == nullptr) Usage("no output file");
  // Ranges are checked only after all options are read. --tree-numbers may come before --records
  // and is still compared with the final record count.
  if (options.records < 1 || options.records > MaxRecords) Usage("--records must be 1 to 25000");
  if (options.tree_numbers < options.records || options.tree_numbers > MaxTreeNumbers) {
    Usage("--tree-numbers must be from the number of records to 50000");
  }
  if (options.note_scale < 1 || options.note_scale > 100) Usage("--note-scale must be 1 to 100");
  return arguments;
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = Parse(argc, argv);
  // Binary mode writes the CR LF line ends byte for byte.
  std::FILE* output = std::fopen(arguments.output, "wb");
  if (output == nullptr) {
    std::perror(arguments.output);
    return 1;
  }
  bool failed = false;
  const desctree::bench::GeneratedFile file = desctree::bench::GenerateDescriptorFile(
      arguments.options, [&](std::string_view piece) {
        // Once one write falls short, the short-circuit skips every later write, but generation
        // still runs to the end.
        failed = failed || std::fwrite(piece.data(), 1, piece.size(), output) != piece.size();
      });
  // fclose is checked too, since it writes out the buffered bytes; either failure ends with status
  // 1.
  if (std::fclose(output) != 0 || failed) {
    std::perror(arguments.output);
    return 1;
  }
  std::printf("%d records, %d tree numbers, %llu bytes\n", file.records, file.tree_numbers,
              static_cast<unsigned long long>(file.bytes));
  return 0;
}
