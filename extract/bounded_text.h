// A table slot that keeps at most N single-byte characters of the text stored in it.
// It has no member initialisers: a slot in static storage, or value-initialised, is
// zero-filled and empty, and a static table of them needs no work at start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace desctree {

/// Copies `count` bytes in fixed-size pieces, the last one overlapping the one before, so
/// that a short copy costs a few moves rather than a call or a string instruction.
/// Touches no byte beyond `count` on either side.
inline void CopyShort(char* to, const char* from, std::size_t count) {
  if (count >= 16) {
    for (std::size_t at = 0; at + 16 < count; at += 16) std::memcpy(to + at, from + at, 16);
    std::memcpy(to + count - 16, from + count - 16, 16);
  } else if (count >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + count - 8, from + count - 8, 8);
  } else if (count >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + count - 4, from + count - 4, 4);
  } else {
    for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
  }
}

template <std::size_t N>
struct BoundedText {
  static_assert(N <= 255, "the length is kept in one byte");
  static constexpr std::size_t Capacity = N;

  std::uint8_t length;
  char chars[N];

  /// Keeps the first N characters of `text` (all of it when shorter) and drops the rest.
  void Assign(std::string_view text) {
    length = static_cast<std::uint8_t>(text.size() < N ? text.size() : N);
    CopyShort(chars, text.data(), length);
  }

  std::string_view View() const { return {chars, length}; }
};

}  // namespace desctree
