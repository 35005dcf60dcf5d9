// Where the scan takes its lines from: a text file, or memory in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace desctree {

enum class LineStatus {
  Line,         // the line holds the next line, without its line end and CR bytes
  End,          // the input has ended; no further lines
  ReadFailed,   // reading failed; the source keeps the reason
  OutOfMemory,  // the line was too long to hold; the source keeps where that happened
};

/// A line and, where the source has them, the marks of its tags (block_marks.h): bit
/// `first_mark + i` of `tags` is set when text[i] is the equals sign of a whole tag. A
/// line without them has its tags found by the scan itself.
struct Line {
  std::string_view text;
  const std::uint64_t* tags = nullptr;
  std::size_t first_mark = 0;
};

class LineSource {
 public:
  /// Gives the next line, in the order of the input. A source may pass over lines that
  /// hold no tag, no CR and no Ctrl-Z, since the scan would ignore them. The line and
  /// its marks stay valid until the next call.
  virtual LineStatus NextLine(Line& line) = 0;

 protected:
  ~LineSource() = default;
};

}  // namespace desctree
