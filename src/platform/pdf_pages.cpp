#include "platform/pdf_pages.h"

namespace vox::platform {

int FeedSheets(std::string_view stream, const std::function<void(const PrintedSheet&)>& out) {
  PrintedSheet sheet;
  bool marked = false;  // something printed on the sheet in the printer
  int sheets = 0, line = 0, x = 0;
  bool condensed = false;
  PrintedRun* run = nullptr;  // the run that the next character extends, if any

  auto eject = [&] {
    out(sheet);
    ++sheets;
    sheet.runs.clear();
    marked = false;
    line = 0;
    run = nullptr;
  };
  // The next line at its start; past the last line, the top of the next sheet.
  auto line_feed = [&] {
    x = 0;
    run = nullptr;
    if (++line >= kFormLines) eject();
  };

  for (char c : stream) {
    switch (static_cast<unsigned char>(c)) {
      case 0x0F:  // SI: condensed print on
        if (!condensed) run = nullptr;
        condensed = true;
        continue;
      case 0x12:  // DC2: condensed print off
        if (condensed) run = nullptr;
        condensed = false;
        continue;
      case 0x0D:  // CR: back to the start of the line
        x = 0;
        run = nullptr;
        continue;
      // LF: the next line, from its start, as on a printer set up for hosts that
      // end their lines with LF alone (the lists send CR after LF anyway).
      case 0x0A:
        line_feed();
        continue;
      case 0x0C:  // FF: eject the sheet; printing goes on at the top of the next
        eject();
        x = 0;
        continue;
      default:
        break;
    }
    const int w = condensed ? kCondensedUnits : kNormalUnits;
    if (x + w > kLineUnits) line_feed();  // the line is full: print it and go on
    if (!run) {
      // A new run; the pointer stays valid until the next push_back, which only
      // happens here after it has been reset.
      sheet.runs.push_back(PrintedRun{line, x, condensed, {}});
      run = &sheet.runs.back();
    }
    run->bytes.push_back(c);
    x += w;
    marked = true;
  }
  if (marked) eject();
  return sheets;
}

}  // namespace vox::platform
