/*
 * Converts text between the single-byte code page 437 and Unicode, and between Unicode and UTF-8.
 * Cp437ToUnicode reads each byte from two lookup tables, or passes printable ASCII through
 * unchanged. UnicodeToCp437 goes the other way by binary search in a sorted reverse table, built
 * once on first use from that forward map plus a few look-alike aliases. The two string converters
 * chain these with the UTF-8 encoder and decoder, and put a caller-given character in place of
 * anything that cannot be decoded or has no byte in the page.
 */
#include "platform/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vox::platform {
namespace {

// Indexed directly by byte value 0x00 to 0x1F.
constexpr std::array<char16_t, 32> kLow = {
    u' ',      u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022',
    u'\u25D8', u'\u25CB', u'\u25D9', u'\u2642', u'\u2640', u'\u266A', u'\u266B', u'\u263C',
    u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8',
    u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u221F', u'\u2194', u'\u25B2', u'\u25BC'};

// Indexed by byte minus 0x80.
constexpr std::array<char16_t, 128> kHigh = {
    // 0x80
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',
    // 0x90
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',
    // 0xA0
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',
    // 0xB0
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',
    // 0xC0
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',
    // 0xD0
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',
    // 0xE0
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',
    // 0xF0
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0'};

// Look-alikes that people type for a few glyphs of the code page.
constexpr std::pair<char16_t, uint8_t> kAliases[] = {
    {u'\u03B2', 0xE1},  // Greek beta shown by the sharp s
    {u'\u03BC', 0xE6},  // Greek mu, micro sign
    {u'\u2126', 0xEA},  // ohm sign, omega
    {u'\u2205', 0xED},  // empty set, phi
    {u'\u2208', 0xEE},  // element of, epsilon
    {u'\u2211', 0xE4},  // n-ary sum, Sigma
};

// The array holds 255 forward pairs (bytes 1 to 255), then the aliases, then one zero pair, which
// fills every slot exactly. Sorting orders pairs by code point, then by byte.
struct Reverse {
  std::array<std::pair<char16_t, uint8_t>, 256 + std::size(kAliases)> map{};
  Reverse() {
    size_t n = 0;
    for (int b = 1; b < 256; ++b) map[n++] = {static_cast<char16_t>(Cp437ToUnicode(b)), b};
    for (auto a : kAliases) map[n++] = a;
    // UnicodeToCp437 returns before searching for any code point below 0x20, so this pair is never
    // matched.
    map[n++] = {u'\u0000', 0};  // sorts first; never looked up (see below)
    std::sort(map.begin(), map.end());
  }
};

const Reverse& ReverseTable() {
  static const Reverse table;
  return table;
}

}  // namespace

// For example, 0x41 gives U+0041, 0x7F gives U+2302, and 0x80 gives kHigh[0].
char32_t Cp437ToUnicode(uint8_t byte) {
  if (byte < 0x20) return kLow[byte];
  if (byte < 0x7F) return byte;
  if (byte == 0x7F) return U'\u2302';
  return kHigh[byte - 0x80];
}

int UnicodeToCp437(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return static_cast<int>(cp);
  // The reverse table holds only 16-bit code points, so anything above U+FFFF cannot be found.
  if (cp < 0x20 || cp == 0x7F || cp > 0xFFFF) return -1;
  const auto& m = ReverseTable().map;
  // The search uses byte 0, so it lands on the first pair for that code point. If two bytes share
  // a code point, the lower byte is returned.
  auto it = std::lower_bound(m.begin(), m.end(), std::pair<char16_t, uint8_t>{char16_t(cp), 0});
  if (it == m.end() || it->first != cp) return -1;
  return it->second;
}

void AppendUtf8(std::string& out, char32_t cp) {
  // Values past U+10FFFF and surrogate halves are written as U+FFFD.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // For example, U+00E9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Returns the number of bytes used. It returns 0 when s is empty or ends in the middle of a
// sequence, and -1 when the bytes are malformed. Lead bytes 0x80 to 0xC1 and 0xF5 upward are
// rejected outright.
int DecodeUtf8(std::string_view s, char32_t& cp) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<uint8_t>(s[0]);
  int len;
  char32_t c;
  char32_t min;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  for (int i = 1; i < len; ++i) {
    if (i >= static_cast<int>(s.size())) return 0;
    const auto b = static_cast<uint8_t>(s[i]);
    if ((b & 0xC0) != 0x80) return -1;
    c = (c << 6) | (b & 0x3F);
    // Reject overlong forms and out-of-range values as early as the second byte.
    if (i == 1) {
      // A second byte below 0xA0 after 0xE0 would encode a value under U+0800. Below 0x90 after
      // 0xF0 it would be under U+10000, and 0x90 or more after 0xF4 would be over U+10FFFF.
      if (len == 3 && b0 == 0xE0 && b < 0xA0) return -1;
      if (len == 3 && b0 == 0xED && b >= 0xA0) return -1;  // surrogates
      if (len == 4 && b0 == 0xF0 && b < 0x90) return -1;
      if (len == 4 && b0 == 0xF4 && b >= 0x90) return -1;
    }
  }
  if (c < min) return -1;
  cp = c;
  return len;
}

std::string Cp437ToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char ch : cp437) AppendUtf8(out, Cp437ToUnicode(static_cast<uint8_t>(ch)));
  return out;
}

std::string Utf8ToCp437(std::string_view utf8, char missing) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    char32_t cp = 0;
    int n = DecodeUtf8(utf8, cp);
    if (n <= 0) {
      out += missing;
      // A malformed byte is replaced and skipped alone, so decoding picks up again at the next
      // byte. A truncated tail becomes a single missing character.
      utf8.remove_prefix(n < 0 ? 1 : utf8.size());
      continue;
    }
    utf8.remove_prefix(n);
    int b = UnicodeToCp437(cp);
    // A character that decodes but has no place in the code page also becomes missing.
    out += b < 0 ? missing : static_cast<char>(b);
  }
  return out;
}

}  // namespace vox::platform
