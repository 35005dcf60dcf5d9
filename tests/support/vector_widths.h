// Runs a test body once for each vector width this processor has, the plain one included,
// and names the widths it lacks as skipped cases.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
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

/// One case per width, skipped, with its reason, where the processor lacks that width;
/// the test script lists these.
class VectorWidthCase : public testing::TestWithParam<desctree::VectorWidth> {
 protected:
  void SkipUnlessCpuHasIt() {
    if (desctree::CpuHasVectorWidth(GetParam())) return;
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::cout << "skipped: " << info->test_suite_name() << "." << info->name()
              << ": this processor has no " << desctree::VectorWidthName(GetParam()) << "\n";
    GTEST_SKIP();
  }
};

}  // namespace desctree_test
