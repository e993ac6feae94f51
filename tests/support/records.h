// Filling the catalogue's record buffers from readable values, and reading
// their text fields back.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

namespace vox::test {

// A blank-padded text field of `width` bytes holding s (cut to the width).
inline void SetText(char* dst, size_t width, const std::string& s) {
  std::memset(dst, ' ', width);
  std::memcpy(dst, s.data(), std::min(width, s.size()));
}

// A text field's value without its trailing blanks.
inline std::string Trim(const char* p, size_t n) {
  std::string s(p, n);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace vox::test
