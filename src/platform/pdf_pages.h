// The sheets an Epson-compatible printer would put out for a byte stream: which
// character lands where. The stream is the one the lists send (condensed print
// switched on and off, carriage returns, line feeds, form feeds); any other byte
// is a character printed as its code page 437 glyph.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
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

// The most characters one sheet takes. A character printed again where the
// same character already stands adds nothing to the sheet (the printer inks it
// once more); a stream that puts more different characters on one sheet than
// this (four times what a sheet of condensed lines holds) is no list.
inline constexpr size_t kMaxSheetCharacters = 4 * kFormLines * 132;

// The printer, fed a stream piece by piece: each sheet is handed over as it
// leaves, so that no more than one sheet is ever held. A form feed ejects the
// sheet (blank or not); a line feed past the last line, or a character past
// the end of a line, carries on at the top of the next sheet or the start of
// the next line, as a printer does. Condensed print is off when the stream
// starts.
class SheetFeeder {
 public:
  explicit SheetFeeder(std::function<void(const PrintedSheet&)> out) : out_(std::move(out)) {}
  // Feeds the next piece of the stream. False once a sheet has taken more than
  // kMaxSheetCharacters (the rest of the stream is then passed over).
  bool Feed(std::string_view bytes);
  // Ends the stream: a sheet with anything printed on it is put out. Returns
  // the number of sheets put out.
  int Finish();
  bool overfull() const { return overfull_; }

 private:
  void Eject();
  void LineFeed();
  void CarriageReturn();

  std::function<void(const PrintedSheet&)> out_;
  PrintedSheet sheet_;
  size_t placed_ = 0;  // characters on the sheet
  // A character can land where one stands already only on a line that the
  // head has gone back over (a carriage return); from the first return on, the
  // line's characters (place, width, byte) are kept to tell.
  bool returned_ = false;
  std::unordered_set<uint32_t> line_placed_;
  bool marked_ = false;  // something printed on the sheet in the printer
  bool condensed_ = false;
  bool overfull_ = false;
  int sheets_ = 0, line_ = 0, x_ = 0;
  PrintedRun* run_ = nullptr;  // the run that the next character extends, if any
};

// The whole stream through a SheetFeeder; returns the number of sheets.
int FeedSheets(std::string_view stream, const std::function<void(const PrintedSheet&)>& out);

}  // namespace vox::platform
