// Prints, before the cases run, the vector width that the block marks use on this
// processor and every width it has, so that a run on a given (or emulated) processor
// shows what was chosen there. tests/cpu_models checks these lines.
#include <gtest/gtest.h>

#include <iostream>

#include "extract/block_marks.h"
#include "tests/support/vector_widths.h"

namespace {

class VectorWidthReport : public testing::Environment {
 public:
  void SetUp() override {
    std::cout << "vector width in use: " << desctree::VectorWidthName(desctree::WidestVectorWidth())
              << "\nvector widths on this processor:";
    for (const desctree::VectorWidth width : desctree_test::AllVectorWidths()) {
      if (desctree::CpuHasVectorWidth(width)) std::cout << ' ' << desctree::VectorWidthName(width);
    }
    std::cout << std::endl;
  }
};

[[maybe_unused]] testing::Environment* const report =
    testing::AddGlobalTestEnvironment(new VectorWidthReport);

}  // namespace
