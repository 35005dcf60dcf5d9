// Where the tree table writer puts its text: a buffered file, or memory in the tests.
#pragma once

#include <string_view>

namespace desctree {

class OutputSink {
 public:
  /// Takes `text` whole; false when it could not, after which nothing more is taken.
  virtual bool Write(std::string_view text) = 0;

 protected:
  ~OutputSink() = default;
};

}  // namespace desctree
