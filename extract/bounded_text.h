// A table slot that keeps at most N single-byte characters of the text stored in it.
// It has no member initialisers: a slot in static storage, or value-initialised, is
// zero-filled and empty, and a static table of them needs no work at start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace desctree {

template <std::size_t N>
struct BoundedText {
  static_assert(N <= 255, "the length is kept in one byte");
  static constexpr std::size_t Capacity = N;

  std::uint8_t length;
  char chars[N];

  /// Keeps the first N characters of `text` (all of it when shorter) and drops the rest.
  void Assign(std::string_view text) {
    length = static_cast<std::uint8_t>(text.size() < N ? text.size() : N);
    std::memcpy(chars, text.data(), length);
  }

  std::string_view View() const { return {chars, length}; }
};

}  // namespace desctree
