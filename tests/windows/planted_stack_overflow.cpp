// Test-only: a stack buffer overflow planted in a test build of desctree.exe, linked with
// GNU ld's --wrap so that main's call of the scan comes here. After the real scan, the
// first heading is copied into a 16-byte buffer on the stack with no bound; a longer heading
// runs over the buffer into the stack protector's canary, so the program must end in the
// run-time's failure as this function returns, before it creates any table.
#include <cstddef>

#include "extract/descriptor_scan.h"

using desctree::DescriptorTables;
using desctree::LineSource;
using desctree::ScanOutcome;

extern "C" {
ScanOutcome __real__ZN8desctree15ScanDescriptorsERNS_10LineSourceERNS_16DescriptorTablesE(
    LineSource& lines, DescriptorTables& tables);

ScanOutcome __wrap__ZN8desctree15ScanDescriptorsERNS_10LineSourceERNS_16DescriptorTablesE(
    LineSource& lines, DescriptorTables& tables) {
  const ScanOutcome outcome =
      __real__ZN8desctree15ScanDescriptorsERNS_10LineSourceERNS_16DescriptorTablesE(lines,
                                                                                     tables);
  char first_heading[16];
  const std::string_view heading = tables.Headings[1].View();
  for (std::size_t i = 0; i < heading.size(); ++i) first_heading[i] = heading[i];  // the fault
  // The copy must happen: the compiler may not drop it as unused.
  asm volatile("" : : "r"(first_heading) : "memory");
  return outcome;
}
}
