/*
 * Folds Unicode text into code page 437 bytes. A character the code page has is kept as is.
 * Otherwise it takes its plain form from kNearest, and failing that its compatibility
 * decomposition with the marks dropped. FoldUtf8ToCp437 walks UTF-8 text this way and stops at the
 * first character that has no form. A separate 256-entry table, built on first use, maps each code
 * page byte to a lowercase letter form for searching.
 */
#include "platform/fold.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <utility>

#include "platform/cp437.h"

namespace vox::platform {
namespace {

// Letters and signs that Unicode does not decompose into a base letter and
// marks, with the plain form people write for them.
constexpr std::pair<char32_t, const char*> kNearest[] = {
    {U'\u00D0', "D"},  {U'\u00F0', "d"},  {U'\u00D8', "O"},  {U'\u00F8', "o"},
    {U'\u00DE', "Th"}, {U'\u00FE', "th"}, {U'\u0110', "D"},  {U'\u0111', "d"},
    {U'\u0126', "H"},  {U'\u0127', "h"},  {U'\u0131', "i"},  {U'\u0138', "k"},
    {U'\u0141', "L"},  {U'\u0142', "l"},  {U'\u014A', "N"},  {U'\u014B', "n"},
    {U'\u0152', "OE"}, {U'\u0153', "oe"}, {U'\u0166', "T"},  {U'\u0167', "t"},
    {U'\u0180', "b"},  {U'\u0197', "I"},  {U'\u0268', "i"},  {U'\u01B5', "Z"},
    {U'\u01B6', "z"},  {U'\u0189', "D"},  {U'\u0256', "d"},  {U'\u1E9E', "SS"},
    {U'\u0259', "e"},  {U'\u018F', "E"},  {U'\u0192', "f"},
    // quotes, dashes and the like
    {U'\u2018', "'"},  {U'\u2019', "'"},  {U'\u201A', "'"},  {U'\u201B', "'"},
    {U'\u2032', "'"},  {U'\u02BC', "'"},  {U'\u00B4', "'"},
    {U'\u201C', "\""}, {U'\u201D', "\""}, {U'\u201E', "\""}, {U'\u201F', "\""},
    {U'\u2033', "\""}, {U'\u2039', "<"},  {U'\u203A', ">"},  {U'\u2010', "-"},
    {U'\u2011', "-"},  {U'\u2012', "-"},  {U'\u2013', "-"},  {U'\u2014', "-"},
    {U'\u2015', "-"},  {U'\u2212', "-"},  {U'\u2026', "..."}, {U'\u00D7', "x"},
    {U'\u2022', "*"},
};

// A linear scan of kNearest where the first match wins; null when cp is not listed.
const char* Nearest(char32_t cp) {
  for (const auto& [c, s] : kNearest)
    if (c == cp) return s;
  return nullptr;
}

bool IsMark(UChar32 c) {
  const int8_t t = u_charType(c);
  return t == U_NON_SPACING_MARK || t == U_COMBINING_SPACING_MARK || t == U_ENCLOSING_MARK;
}

// The compatibility decomposition of cp without its marks, each remaining
// character in its code page 437 form; empty when one of them has none.
std::string Decomposed(char32_t cp) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  icu::UnicodeString parts;
  // getDecomposition returns false when cp has no decomposition, and the empty result tells
  // callers there is no form. For example, U+00E9 gives 'e' plus U+0301; the mark is skipped,
  // leaving "e".
  if (U_FAILURE(status) || !nfkd->getDecomposition(UChar32(cp), parts)) return {};
  std::string out;
  for (int32_t i = 0; i < parts.length(); i = parts.moveIndex32(i, 1)) {
    const UChar32 c = parts.char32At(i);
    if (IsMark(c)) continue;
    const int b = UnicodeToCp437(char32_t(c));
    if (b >= 0) {
      out += char(b);
    } else if (const char* s = Nearest(char32_t(c))) {
      out += s;
    } else {
      // A single part with no form empties the whole result, so a half-folded string is never
      // returned.
      return {};
    }
  }
  return out;
}

// C0 controls, DEL and the C1 range 0x80-0x9F.
bool IsControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

struct SearchTable {
  std::array<std::string, 256> form;
  SearchTable() {
    for (int b = 0; b < 256; ++b) {
      const char32_t cp = Cp437ToUnicode(uint8_t(b));
      std::string plain;
      // Bytes below 0x80 keep themselves and are only lowercased below.
      if (b >= 0x80) {
        // Letters of the code page with marks, and the ligatures: their plain
        // letters. The sharp s is shown for Greek beta too; it folds to ss.
        if (cp == U'\u00E6' || cp == U'\u00C6') plain = "ae";
        else if (cp == U'\u00DF') plain = "ss";
        else if (const char* s = Nearest(cp)) plain = s;
        else if (u_isalpha(UChar32(cp))) plain = Decomposed(cp);
        // Any character that is not an ASCII letter clears the whole form, so such a byte falls
        // back to itself.
        for (char c : plain)
          if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) plain.clear();
      }
      if (plain.empty()) plain.assign(1, char(b));
      for (char& c : plain)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      form[size_t(b)] = std::move(plain);
    }
  }
};

const SearchTable& Search() {
  // Built once, on the first search fold, by a function-local static.
  static const SearchTable table;
  return table;
}

}  // namespace

std::span<const std::pair<char32_t, const char*>> NearestForms() { return kNearest; }

std::string FoldToCp437(char32_t cp) {
  // An empty result makes FoldUtf8ToCp437 refuse the character.
  if (IsControl(cp)) return {};
  const int b = UnicodeToCp437(cp);
  if (b >= 0) return std::string(1, char(b));
  if (const char* s = Nearest(cp)) return s;
  return Decomposed(cp);
}

FoldedText FoldUtf8ToCp437(std::string_view utf8) {
  FoldedText r;
  r.cp437.reserve(utf8.size());
  while (!utf8.empty()) {
    char32_t cp = 0;
    const int n = DecodeUtf8(utf8, cp);
    // Malformed or unfinished UTF-8 stops the walk with U+FFFD as the refused character; r.cp437
    // keeps what was folded before it.
    if (n <= 0) {
      r.ok = false;
      r.refused = U'\uFFFD';
      return r;
    }
    utf8.remove_prefix(size_t(n));
    // Printable ASCII is the same byte in code page 437.
    if (cp < 0x80 && !IsControl(cp)) {
      r.cp437 += char(cp);
      continue;
    }
    const std::string f = FoldToCp437(cp);
    if (f.empty()) {
      r.ok = false;
      r.refused = cp;
      return r;
    }
    // Flags any output that will not read back as cp, such as a multi-byte form or a different
    // glyph.
    if (f.size() != 1 || Cp437ToUnicode(uint8_t(f[0])) != cp) r.changed = true;
    r.cp437 += f;
  }
  return r;
}

std::string_view SearchFold(uint8_t cp437) { return Search().form[cp437]; }

void AppendSearchFold(std::string& out, std::string_view cp437) {
  const auto& t = Search();
  // Forms like "ae" or "ss" make the output longer than the input.
  for (char c : cp437) out += t.form[uint8_t(c)];
}

}  // namespace vox::platform
