// The one letter fold of the catalogue, shared by the import, the keyboard and
// the search. Two steps:
// - to code page 437: a character the code page has stays; any other becomes
//   its nearest form there where it has one (its letters with the marks
//   dropped, case kept: Á to A, ř to r; a small table for letters that do not
//   decompose: ø to o, ł to l, œ to oe; typographic quotes and dashes to their
//   plain forms). A character with no such form (a name in another script) has
//   none, and the caller refuses it.
// - for searching: a code page 437 byte becomes a lower-case plain letter
//   without its marks (é and É to e, æ to ae, ß to ss); every other byte stays.
//   Both the stored text and the query go through it, so "dvorak" finds "Dvorák".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vox::platform {

// The code page 437 bytes that stand for cp: the byte itself where the code
// page has the character, else its nearest form; empty when it has none. C0 and
// C1 control characters have none.
std::string FoldToCp437(char32_t cp);

struct FoldedText {
  std::string cp437;      // the text in code page 437 (as far as it was read)
  bool changed = false;   // some character was replaced by its nearest form
  bool ok = true;         // false: `refused` has no form (or the bytes are not UTF-8)
  char32_t refused = 0;   // the first character with no form; U+FFFD for bytes that are not UTF-8
};

// UTF-8 text folded to code page 437 character by character; stops at the
// first character that has no form.
FoldedText FoldUtf8ToCp437(std::string_view utf8);

// The table of nearest forms for characters that do not decompose into a base
// letter and marks (and for typographic quotes and dashes): each character with
// its code page 437 bytes. Other programs that fold as this one does (the
// pocket catalogue's page) are given it.
std::span<const std::pair<char32_t, const char*>> NearestForms();

// The search form of one code page 437 byte (one to three bytes).
std::string_view SearchFold(uint8_t cp437);

// The search form of code page 437 text, appended to out.
void AppendSearchFold(std::string& out, std::string_view cp437);

}  // namespace vox::platform
