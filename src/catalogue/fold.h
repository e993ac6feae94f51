// The one case rule of the catalogue's order: a-z fold to A-Z, every other byte
// stays. The key files of artist and recording name and the recording list's
// table both go by it, so the list shows the order the keys give.
#pragma once

#include <array>
#include <cstdint>

namespace vox::catalogue {

constexpr uint8_t FoldCase(uint8_t c) {
  return c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 'A') : c;
}

// FoldCase of every byte, as the store's key declarations take it.
inline constexpr std::array<uint8_t, 256> kFoldTable = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[size_t(c)] = FoldCase(uint8_t(c));
  return t;
}();

}  // namespace vox::catalogue
