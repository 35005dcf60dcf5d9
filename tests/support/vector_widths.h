// Runs a test body once for each vector width this processor has, the plain one included,
// and names the widths it lacks as skipped cases.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "extract/block_marks.h"

namespace desctree_test {

inline const std::vector<desctree::VectorWidth>& AllVectorWidths() {
  static const std::vector<desctree::VectorWidth> widths = {
      desctree::VectorWidth::Plain, desctree::VectorWidth::Sse2, desctree::VectorWidth::Avx2,
      desctree::VectorWidth::Avx512};
  return widths;
}

/// Calls `body` with each width the processor has in use, then the widest again, as the
/// program uses it.
template <typename Body>
void ForEachVectorWidth(Body body) {
  for (const desctree::VectorWidth width : AllVectorWidths()) {
    if (!desctree::CpuHasVectorWidth(width)) continue;
    SCOPED_TRACE(desctree::VectorWidthName(width));
    desctree::UseVectorWidth(width);
    body();
  }
  desctree::UseVectorWidth(desctree::WidestVectorWidth());
}

/// Prints the line by which the test script lists the running case as skipped for `why`,
/// and returns `why`.
inline std::string NoteSkipped(const std::string& why) {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::cout << "skipped: " << info->test_suite_name() << "." << info->name() << ": " << why << "\n";
  return why;
}

/// The same for a case skipped for lack of `width`.
inline std::string NoteSkippedWidth(desctree::VectorWidth width) {
  return NoteSkipped(std::string("this processor has no ") + desctree::VectorWidthName(width));
}

/// One case per width; its body starts with DESCTREE_SKIP_UNLESS_CPU_HAS(GetParam()).
class VectorWidthCase : public testing::TestWithParam<desctree::VectorWidth> {};

}  // namespace desctree_test

// Skips the test where the processor lacks `width`. A macro, since GTEST_SKIP() returns
// only from the function it stands in: it must stand in the test body itself.
#define DESCTREE_SKIP_UNLESS_CPU_HAS(width)          \
  if (desctree::CpuHasVectorWidth(width)) {         \
  } else                                            \
    GTEST_SKIP() << desctree_test::NoteSkippedWidth(width)
