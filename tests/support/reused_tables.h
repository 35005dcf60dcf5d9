// Descriptor tables for the unit tests. They are megabytes each, so never on the stack, and
// they are reused from case to case: fresh pages for every case cost far more than the cases
// themselves, most of all under Wine and the sanitizers.
#pragma once

#include <memory>
#include <new>
#include <vector>

#include "extract/descriptor_tables.h"

namespace desctree_test {

/// Tables that no case holds now, kept until the program ends.
inline std::vector<std::unique_ptr<desctree::DescriptorTables>>& SpareTables() {
  static std::vector<std::unique_ptr<desctree::DescriptorTables>> spare;
  return spare;
}

/// Gives the tables back to SpareTables rather than freeing them.
struct ReturnTables {
  void operator()(desctree::DescriptorTables* tables) const {
    SpareTables().emplace_back(tables);
  }
};

using TablesPtr = std::unique_ptr<desctree::DescriptorTables, ReturnTables>;

/// Tables as value-initialised ones are: every slot empty, both counters 0.
inline TablesPtr EmptyTables() {
  std::vector<std::unique_ptr<desctree::DescriptorTables>>& spare = SpareTables();
  if (spare.empty()) return TablesPtr(new desctree::DescriptorTables());
  desctree::DescriptorTables* const tables = spare.back().release();
  spare.pop_back();
  return TablesPtr(::new (tables) desctree::DescriptorTables());
}

}  // namespace desctree_test
