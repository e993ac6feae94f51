// How the printer's bytes land on its sheets: condensed and normal print,
// carriage return, line feed, form feed, full lines and full sheets.
#include "platform/pdf_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vox::platform {
namespace {

// Each sheet as its runs: "line:x:C|N:bytes", one per run.
std::vector<std::vector<std::string>> Sheets(std::string_view stream) {
  // Flattens each run to "line:x:C|N:bytes", one inner vector per sheet, so whole sheets can be
  // compared with EXPECT_EQ.
  std::vector<std::vector<std::string>> sheets;
  int n = FeedSheets(stream, [&](const PrintedSheet& s) {
    // The sheet is added before its runs are read, so a sheet ejected blank still shows as an
    // empty inner vector, as the "\f\fA" case expects.
    auto& out = sheets.emplace_back();
    for (auto& r : s.runs)
      out.push_back(std::to_string(r.line) + ":" + std::to_string(r.x) + ":" +
                    (r.condensed ? "C" : "N") + ":" + r.bytes);
  });
  EXPECT_EQ(n, static_cast<int>(sheets.size()));
  return sheets;
}

using S = std::vector<std::vector<std::string>>;

struct Case {
  const char* what;
  std::string stream;
  S sheets;
};

TEST(FeedSheets, PlacesEachCharacterWhereThePrinterWould) {
  const std::string full132(132, 'c'), full80(80, 'n');
  const Case cases[] = {
      {"nothing printed, no sheet", "", {}},
      {"control codes alone print nothing", "\r\x0F\x12\r", {}},
      {"normal print at first, 33 units a character", "AB", {{"0:0:N:AB"}}},
      {"SI condenses, DC2 ends it",
       "A\x0F"
       "B\x12"
       "C",
       {{"0:0:N:A", "0:33:C:B", "0:53:N:C"}}},
      {"CR prints over the line from its start",
       "\x0F"
       "AB\rC",
       {{"0:0:C:AB", "0:0:C:C"}}},
      {"LF starts the next line at its start", "AB\nC", {{"0:0:N:AB", "1:0:N:C"}}},
      {"blank lines are only feeds", "A\n\n\r\nB", {{"0:0:N:A", "3:0:N:B"}}},
      {"FF ejects the sheet, then the next one", "A\f\r\rB", {{"0:0:N:A"}, {"0:0:N:B"}}},
      {"a sheet ejected blank counts", "\f\fA", {{}, {}, {"0:0:N:A"}}},
      {"CRs after the last FF feed no sheet", "A\f\r\r", {{"0:0:N:A"}}},
      {"132 condensed characters fill a line", "\x0F" + full132, {{"0:0:C:" + full132}}},
      {"the 133rd goes on the next line",
       "\x0F" + full132 + "x",
       {{"0:0:C:" + full132, "1:0:C:x"}}},
      {"80 normal characters fill a line, the 81st wraps",
       full80 + "y",
       {{"0:0:N:" + full80, "1:0:N:y"}}},
      {"line 66 is the last; the next feed is the top of a new sheet",
       "A" + std::string(65, '\n') + "B\nC",
       {{"0:0:N:A", "65:0:N:B"}, {"0:0:N:C"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Sheets(c.stream), c.sheets) << c.what;
}

// The 256 byte values less LF, FF, CR, SI and DC2 leave 251. All of them must come back in order,
// wrapped at 80 into three full lines and 11 on the fourth.
TEST(FeedSheets, EveryOtherByteIsACharacterNeverDropped) {
  std::string all;
  for (int b = 0; b < 256; ++b)
    if (b != 0x0A && b != 0x0C && b != 0x0D && b != 0x0F && b != 0x12) all.push_back(char(b));
  ASSERT_EQ(all.size(), 251u);
  std::string printed;
  FeedSheets(all, [&](const PrintedSheet& s) {
    for (auto& r : s.runs) printed += r.bytes;
  });
  EXPECT_EQ(printed, all);  // over four lines of 80, in order
}

// In "AB\rABC" the second A and B match the ink already there and are dropped, so only C is added,
// at 2 × 33 = 66. Another character, or the other width, at the same place makes a new run.
TEST(FeedSheets, ACharacterStruckAgainInItsPlaceIsInkedOnce) {
  const Case cases[] = {
      {"the same character over and over", "A\rA\rA\r", {{"0:0:N:A"}}},
      {"a run printed again, then more", "AB\rABC", {{"0:0:N:AB", "0:66:N:C"}}},
      {"another character over one is kept", "AB\r_B", {{"0:0:N:AB", "0:0:N:_"}}},
      {"the same character in the other width is another",
       "A\r\x0F"
       "A",
       {{"0:0:N:A", "0:0:C:A"}}},
      {"the same place on the next sheet is printed", "A\fA", {{"0:0:N:A"}, {"0:0:N:A"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Sheets(c.stream), c.sheets) << c.what;
}

TEST(FeedSheets, PiecesOfAnySizeGiveTheSheetsOfTheWhole) {
  std::string stream = "\x0F";
  for (int i = 0; i < 150; ++i) stream += "line " + std::to_string(i) + (i % 7 ? "\n\r" : "\r___\n\r") + (i % 50 ? "" : "\f");
  const auto whole = Sheets(stream);
  ASSERT_EQ(whole.size(), 4u);  // three form feeds, then the rest
  // One-byte pieces split every control code from its neighbours, and 1000 bytes spans sheet
  // boundaries. Every split must give the same sheets as the whole stream.
  for (size_t piece : {1u, 2u, 7u, 64u, 1000u}) {
    std::vector<std::vector<std::string>> sheets;
    SheetFeeder feeder([&](const PrintedSheet& s) {
      auto& out = sheets.emplace_back();
      for (auto& r : s.runs)
        out.push_back(std::to_string(r.line) + ":" + std::to_string(r.x) + ":" + (r.condensed ? "C" : "N") + ":" +
                      r.bytes);
    });
    for (size_t at = 0; at < stream.size(); at += piece)
      EXPECT_TRUE(feeder.Feed(std::string_view(stream).substr(at, piece)));
    // The stream ends without a form feed, so Finish must deliver the fourth sheet and return the
    // total.
    EXPECT_EQ(feeder.Finish(), 4) << piece;
    EXPECT_EQ(sheets, whole) << piece;
  }
}

TEST(FeedSheets, ASheetOfMoreCharactersThanAnyListIsRefused) {
  // Every place of every condensed line struck with four characters in turn:
  // exactly the most one sheet takes; one more character is too many.
  std::string full = "\x0F";
  // Each condensed line gets four passes of 132 different letters. No strike repeats the ink under
  // it, so all kFormLines × 132 × 4 characters count toward the sheet.
  for (int line = 0; line < kFormLines; ++line) {
    for (char c : std::string("ABCD")) full += std::string(132, c) + "\r";
    // There is no LF after the last line, because a feed from the last line would start a new
    // sheet and split the load.
    if (line + 1 < kFormLines) full += "\n";
  }
  for (const bool over : {false, true}) {
    int sheets = 0;
    size_t placed = 0;
    SheetFeeder feeder([&](const PrintedSheet& s) {
      ++sheets;
      for (auto& r : s.runs) placed += r.bytes.size();
    });
    EXPECT_EQ(feeder.Feed(full), true);
    EXPECT_EQ(feeder.Feed(over ? "\x12!" : ""), !over);
    EXPECT_FALSE(feeder.Feed(over ? "more" : "\f") && over);
    EXPECT_EQ(feeder.overfull(), over);
    // An overfull sheet is never delivered: Finish reports no sheets and the callback placed
    // nothing. Below the limit, the one full sheet arrives with exactly kMaxSheetCharacters
    // characters.
    EXPECT_EQ(feeder.Finish(), over ? 0 : 1);
    EXPECT_EQ(placed, over ? 0u : kMaxSheetCharacters);
  }
}

}  // namespace
}  // namespace vox::platform
