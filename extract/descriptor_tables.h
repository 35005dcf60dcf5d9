// The fixed-size tables that the scan fills and the tree table output reads.
#pragma once

#include <array>
#include <cstdint>

#include "extract/bounded_text.h"

namespace desctree {

/// Descriptor d (numbered from 1 in the order of its heading line) lives in slot d of
/// `Headings` and `Identifiers`; tree number t (from 1) in slot t of `TreeNumbers` and
/// `TreeOwners`. Slot 0 of `Identifiers` takes identifier lines that come before the
/// first heading; an owner of 0 means the tree number came before the first heading.
/// Zero-initialised (in static storage, or value-initialised), every slot is empty and
/// both counters are 0; nothing else initialises it.
struct DescriptorTables {
  static constexpr std::int32_t MaxDescriptors = 25000;
  static constexpr std::int32_t MaxTreeNumbers = 50000;

  std::array<BoundedText<100>, MaxDescriptors + 1> Headings;
  std::array<BoundedText<7>, MaxDescriptors + 1> Identifiers;
  std::array<BoundedText<50>, MaxTreeNumbers + 1> TreeNumbers;
  std::array<std::int32_t, MaxTreeNumbers + 1> TreeOwners;
  std::int32_t DescriptorCount;
  std::int32_t TreeNumberCount;
};

}  // namespace desctree
