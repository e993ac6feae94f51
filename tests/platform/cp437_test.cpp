/*
 * Checks the code page 437 tables and the UTF-8 conversions built on them. Every byte must show as
 * a printable Unicode character that maps back to the same byte, and a sample of known glyphs is
 * pinned. Characters outside the page give -1, and malformed or unmappable UTF-8 becomes '?'.
 * DecodeUtf8 must report 0 for a sequence that is still unfinished and -1 for one that can never
 * be valid.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace vox::platform {
namespace {

TEST(Cp437, GlyphsNeverControlCharactersAndRoundTrip) {
  std::set<char32_t> seen;
  for (int b = 0; b < 256; ++b) {
    char32_t u = Cp437ToUnicode(static_cast<uint8_t>(b));
    // C0 controls, DEL and the C1 range are rejected, so showing any byte can never send a control
    // character to the terminal.
    EXPECT_FALSE(u < 0x20 || (u >= 0x7F && u < 0xA0)) << "byte " << b;
    if (b == 0) continue;  // 0x00 shows as a space, which reads back as 0x20
    // The set catches two bytes that share one code point, which would leave the reverse map
    // unable to give both back.
    EXPECT_TRUE(seen.insert(u).second) << "two bytes show U+" << std::hex << uint32_t(u);
    EXPECT_EQ(UnicodeToCp437(u), b) << "byte " << b;
  }
  EXPECT_EQ(Cp437ToUnicode(0x00), U' ');
}

TEST(Cp437, KnownGlyphs) {
  struct Case {
    uint8_t byte;
    char32_t cp;
  } cases[] = {{0x0D, U'\u266A'}, {0x0E, U'\u266B'}, {0x7F, U'\u2302'}, {0x80, U'\u00C7'},
               {0xB3, U'\u2502'}, {0xC9, U'\u2554'}, {0xCD, U'\u2550'}, {0xDB, U'\u2588'},
               {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'}, {'A', U'A'}};
  for (auto c : cases) EXPECT_EQ(Cp437ToUnicode(c.byte), c.cp) << int(c.byte);
}

TEST(Cp437, CharactersOutsideTheCodePage) {
  for (char32_t cp : {U'\0', U'\n', U'\x1b', U'\x7f', U'\u0080', U'\u20AC', U'\u0100',
                      U'\U0001F600', char32_t(0x110000)})
    EXPECT_EQ(UnicodeToCp437(cp), -1) << std::hex << uint32_t(cp);
  // The reverse map accepts more than the forward map gives: 0xE1 shows as U+00DF, yet U+03B2 also
  // reads to it.
  EXPECT_EQ(UnicodeToCp437(U'\u03B2'), 0xE1);  // beta typed for the sharp s glyph
}

TEST(Cp437, Utf8RoundTripAndMalformedInput) {
  std::string all;
  // Byte 0 is skipped because it shows as a space and would come back as 0x20.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(all)), all);
  EXPECT_EQ(Cp437ToUtf8("\xC9\xCD\xBB"), "\u2554\u2550\u2557");
  // Overlong, surrogate, stray continuation, truncated, and a character the code page lacks.
  EXPECT_EQ(Utf8ToCp437("a\xC0\xAF"
                        "b"),
            "a??b");
  // One '?' stands for each byte that cannot start or continue a valid sequence: two for the
  // overlong pair above, three for this surrogate.
  EXPECT_EQ(Utf8ToCp437("\xED\xA0\x80"), "???");
  EXPECT_EQ(Utf8ToCp437("\x80x"), "?x");
  // A sequence cut off at the end of the input yields a single '?' rather than one for each byte.
  EXPECT_EQ(Utf8ToCp437("x\xE2\x99"), "x?");
  EXPECT_EQ(Utf8ToCp437("\u20AC1"), "?1");
}

TEST(Cp437, DecodeUtf8ReportsUnfinishedSequences) {
  char32_t cp = 0;
  // A return of 0 means more bytes are needed; cp is not checked here.
  EXPECT_EQ(DecodeUtf8("\xE2\x99", cp), 0);
  EXPECT_EQ(DecodeUtf8("\xE2\x99\xAA", cp), 3);
  EXPECT_EQ(cp, U'\u266A');
  EXPECT_EQ(DecodeUtf8("\xF0\x9F\x98\x80", cp), 4);
  EXPECT_EQ(cp, U'\U0001F600');
  EXPECT_EQ(DecodeUtf8("\xFF", cp), -1);
  // A lead byte followed by an ASCII byte can never be completed, so the result is -1 and not 0.
  EXPECT_EQ(DecodeUtf8("\xE2"
                       "a",
                       cp),
            -1);
  // Empty input reads the same as an unfinished sequence.
  EXPECT_EQ(DecodeUtf8("", cp), 0);
}

}  // namespace
}  // namespace vox::platform
