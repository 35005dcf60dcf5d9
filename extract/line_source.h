// Where the scan takes its lines from: a text file, or memory in the tests.
#pragma once

#include <string_view>

namespace desctree {

enum class LineStatus {
  Line,         // `line` holds the next line, without its line end and CR bytes
  End,          // the input has ended; no further lines
  ReadFailed,   // reading failed; the source keeps the reason
  OutOfMemory,  // the line was too long to hold; the source keeps where that happened
};

class LineSource {
 public:
  /// Gives the next line. The view stays valid until the next call.
  virtual LineStatus NextLine(std::string_view& line) = 0;

 protected:
  ~LineSource() = default;
};

}  // namespace desctree
