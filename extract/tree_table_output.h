// The tree table writer: one TAB-separated, CR LF-ended line per tree number.
#pragma once

#include "extract/descriptor_tables.h"
#include "extract/output_sink.h"

namespace desctree {

/// Writes, for t = 1 to TreeNumberCount, with o = TreeOwners[t]:
/// Identifiers[o] TAB TreeNumbers[t] TAB Headings[o] CR LF, each line as one write.
/// Stops at the first write that fails and returns false; true when all were taken.
bool WriteTreeTable(const DescriptorTables& tables, OutputSink& sink);

}  // namespace desctree
