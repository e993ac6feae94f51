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
  std::vector<std::vector<std::string>> sheets;
  int n = FeedSheets(stream, [&](const PrintedSheet& s) {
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

}  // namespace
}  // namespace vox::platform
