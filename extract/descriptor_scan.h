// The descriptor scan: reads every line of a descriptor file into DescriptorTables.
#pragma once

#include <string_view>

#include "extract/descriptor_tables.h"
#include "extract/line_source.h"

namespace desctree {

enum class ScanOutcome {
  Completed,           // the input ended; the tables hold everything
  ReadFailed,          // the line source failed to read
  OutOfMemory,         // the line source could not hold a line
  TooManyDescriptors,  // a heading line beyond MaxDescriptors; the tables stop before it
  TooManyTreeNumbers,  // a tree-number line beyond MaxTreeNumbers; the tables stop before it
};

/// Removes the first five characters of `CurrentLine` (wherever its tag stood) and
/// yields what is left.
std::string_view StripTag(std::string_view& CurrentLine);

/// Applies the heading, tree-number and identifier tests, in that order, to every line
/// of `lines` until it ends, filling `tables` (which the caller passes in empty).
/// Stops at the first line that the tables have no room for, before storing anything
/// of it, or at the first failure of `lines`.
ScanOutcome ScanDescriptors(LineSource& lines, DescriptorTables& tables);

}  // namespace desctree
