// The tree table writer.
#include "extract/tree_table_output.h"

#include <cstdint>

namespace desctree {

bool WriteTreeTable(const DescriptorTables& tables, OutputSink& sink) {
  for (std::int32_t t = 1; t <= tables.TreeNumberCount; ++t) {
    const std::int32_t owner = tables.TreeOwners[t];
    const bool written = sink.Write(tables.Identifiers[owner].View()) && sink.Write("\t") &&
                         sink.Write(tables.TreeNumbers[t].View()) && sink.Write("\t") &&
                         sink.Write(tables.Headings[owner].View()) && sink.Write("\r\n");
    if (!written) return false;
  }
  return true;
}

}  // namespace desctree
