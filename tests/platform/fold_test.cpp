/*
 * Checks FoldUtf8ToCp437, which turns UTF-8 into code page 437 bytes. Letters the page has are
 * kept, and the others become their nearest plain letters or ASCII punctuation, possibly several
 * letters for one. The changed flag is set when anything was replaced. When a character has no
 * form, ok is false and refused names that character. Also checks the search fold, which maps each
 * code page byte to a lower-case string with marks dropped.
 */
#include "platform/fold.h"

#include <gtest/gtest.h>

#include "platform/cp437.h"

namespace vox::platform {
namespace {

// Expectations are written in UTF-8 and converted here, so the tables stay readable instead of
// holding raw code page bytes.
std::string Cp(std::string_view utf8) { return Utf8ToCp437(utf8); }

TEST(Fold, NamesFromManyLanguagesFoldToTheirNearestLetters) {
  struct Case {
    const char* utf8;
    const char* want;  // UTF-8 of the code page 437 result
    // False when every character already existed in the code page, as for Björk, whose ö is kept.
    bool changed;
  } cases[] = {
      {"\xC3\x81g\xC3\xa6tis Byrjun", "Ag\xC3\xA6tis Byrjun", true},  // Á goes, æ stays
      {"R\xC3\xB8yksopp", "Royksopp", true},
      {"Dvo\xC5\x99\xC3\xA1k", "Dvor\xC3\xA1k", true},  // ř goes, á stays
      {"T\xC5\x8Dru Takemitsu", "Toru Takemitsu", true},
      {"Bj\xC3\xB6rk", "Bj\xC3\xB6rk", false},
      {"\xC3\x84rzte", "\xC3\x84rzte", false},
      {"\xC5\x81\xC3\xB3""d\xC5\xBA", "L\xC3\xB3""dz", true},
      {"\xC4\x90or\xC4\x91""e", "Dorde", true},
      {"\xC5\x92uvre \xC3\xBE\xC3\xB3rr", "OEuvre th\xC3\xB3rr", true},
      {"\xE2\x80\x9CQuoted\xE2\x80\x9D \xE2\x80\x94 it\xE2\x80\x99s", "\"Quoted\" - it's", true},
      {"Sigur R\xC3\xB3s\xE2\x80\xA6", "Sigur R\xC3\xB3s...", true},
      {"\xEF\xAC\x81ne", "fine", true},  // the fi ligature
      {"plain ASCII 1970", "plain ASCII 1970", false},
  };
  for (const auto& c : cases) {
    FoldedText f = FoldUtf8ToCp437(c.utf8);
    EXPECT_TRUE(f.ok) << c.utf8;
    // A malformed byte is refused as U+FFFD, and a tab is refused because control characters have
    // no form.
    EXPECT_EQ(f.cp437, Cp(c.want)) << c.utf8;
    EXPECT_EQ(f.changed, c.changed) << c.utf8;
  }
}

TEST(Fold, CharactersWithoutAFormAreNamed) {
  struct Case {
    const char* utf8;
    // In the Japanese case, the refused value is the name's first character.
    char32_t refused;
  } cases[] = {
      {"\xE5\x9D\x82\xE6\x9C\xAC\xE9\xBE\x8D\xE4\xB8\x80", U'\u5742'},  // a name in Japanese
      {"Abc \xD0\x96", U'\u0416'},                                    // Cyrillic
      {"tab\there", U'\t'},
      {"bad \xFF byte", U'\uFFFD'},
      {"emoji \xF0\x9F\x98\x80", U'\U0001F600'},
  };
  for (const auto& c : cases) {
    FoldedText f = FoldUtf8ToCp437(c.utf8);
    EXPECT_FALSE(f.ok) << c.utf8;
    EXPECT_EQ(f.refused, c.refused) << c.utf8;
  }
}

TEST(Fold, SearchFormDropsCaseAndMarks) {
  struct Case {
    const char* utf8;
    const char* want;
  } cases[] = {
      {"Dvo\xC5\x99\xC3\xA1k", "dvorak"}, {"\xC3\x84RZTE", "arzte"}, {"\xC3\x89t\xC3\xA9", "ete"},
      {"Stra\xC3\x9F""e", "strasse"},     {"\xC3\x86on", "aeon"},     {"Se\xC3\xB1or", "senor"},
      {"1970-1979 & Co.", "1970-1979 & co."},
  };
  for (const auto& c : cases) {
    FoldedText f = FoldUtf8ToCp437(c.utf8);
    ASSERT_TRUE(f.ok) << c.utf8;
    std::string s;
    // AppendSearchFold appends to s, so s is started empty for each case to compare only this
    // fold.
    AppendSearchFold(s, f.cp437);
    EXPECT_EQ(s, c.want) << c.utf8;
  }
}

TEST(Fold, EveryLetterOfTheCodePageFoldsToLowerCasePlainLetters) {
  for (int b = 0; b < 256; ++b) {
    // Each byte has a non-empty fold, so no byte can vanish from a search key.
    const std::string_view s = SearchFold(uint8_t(b));
    ASSERT_FALSE(s.empty()) << b;
    // Upper-case ASCII must map to its lower-case letter; for example 'D' (0x44) gives "d".
    if (b >= 'A' && b <= 'Z') {
      EXPECT_EQ(s, std::string(1, char(b - 'A' + 'a')));
    }
    // Every byte that does not fold stays itself, so nothing else can meet it.
    if (s.size() == 1 && uint8_t(s[0]) >= 0x80) {
      EXPECT_EQ(uint8_t(s[0]), b);
    }
    // A fold may be several characters, as ß gives "ss", but none of them is an upper-case ASCII
    // letter.
    for (char c : s) EXPECT_FALSE(c >= 'A' && c <= 'Z') << b;
  }
  EXPECT_EQ(SearchFold(0x8E), "a");  // Ä
  EXPECT_EQ(SearchFold(0x80), "c");  // Ç
  // A byte with no letter, such as a box-drawing line, stays as its own byte.
  EXPECT_EQ(SearchFold(0xB3), "\xB3");  // a box line stays
}

}  // namespace
}  // namespace vox::platform
