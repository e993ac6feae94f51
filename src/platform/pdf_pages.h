// The sheets an Epson-compatible printer would put out for a byte stream: which
// character lands where. The stream is the one the lists send (condensed print
// switched on and off, carriage returns, line feeds, form feeds); any other byte
// is a character printed as its code page 437 glyph.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vox::platform {

// The form: 66 lines of 6 to the inch on an 11-inch sheet; a line is 8 inches
// wide, 80 characters of normal print or 132 of condensed print. Positions
// across the line are counted in units of 1/264 of the line's width, so that
// both widths are whole numbers.
inline constexpr int kFormLines = 66;
inline constexpr int kLineUnits = 2640;
inline constexpr int kCondensedUnits = kLineUnits / 132;  // 20
inline constexpr int kNormalUnits = kLineUnits / 80;      // 33

// A run of characters printed one after another on one line in one width.
struct PrintedRun {
  int line = 0;            // 0 .. kFormLines - 1 from the top of the sheet
  int x = 0;               // units from the left end of the line
  bool condensed = false;  // each character kCondensedUnits wide, else kNormalUnits
  std::string bytes;       // the characters (code page 437), blanks included
};

struct PrintedSheet {
  std::vector<PrintedRun> runs;
};

// Feeds the stream through the printer and hands over each sheet as it leaves,
// in order; returns the number of sheets. A form feed ejects the sheet (blank
// or not); a line feed past the last line, or a character past the end of a
// line, carries on at the top of the next sheet or the start of the next line,
// as a printer does. At the end, a sheet is put out if anything was printed on
// it. Condensed print is off when the stream starts.
int FeedSheets(std::string_view stream, const std::function<void(const PrintedSheet&)>& out);

}  // namespace vox::platform
