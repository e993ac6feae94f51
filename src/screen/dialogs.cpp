/*
 * Modal boxes drawn straight onto the facility's cells. The stop window and the device-error box
 * take a snapshot, draw with DrawBox and WriteText, then repeat Present and a console key read
 * until they get a key they accept. They restore the snapshot before they return or throw
 * ProgramExit{1}. The message window instead builds a screen description of text rows and opens it
 * as an overlay, which stays open after the call.
 */
#include "screen/dialogs.h"

#include <algorithm>
#include <memory>

#include "platform/cp437.h"
#include "platform/display.h"
#include "platform/exit.h"
#include "platform/keys.h"

namespace vox::screen {

using platform::kCols;
using platform::kRows;

void Stop(Facility& f, std::string_view message) {
  if (message.empty()) {
    // An empty message shows the fixed words without apostrophes; any other message is shown
    // inside them.
    StopWindow(f, "NO REASON GIVEN");
  } else {
    StopWindow(f, "'" + std::string(message) + "'");
  }
}

namespace {
// Column where a centred line of the stop window starts: cut to 46, leading
// blanks stripped, then 18 + (47 - length) div 2.
std::pair<int, std::string> StopLine(std::string_view text) {
  // The cut to 46 comes before the leading blanks are stripped. "Ctrl-Break" (10 bytes) starts at
  // 18 + 37 / 2 = 36, and a full 46-byte line starts at 18. An all-blank text becomes empty and is
  // placed at 41.
  std::string s(text.substr(0, 46));
  size_t lead = s.find_first_not_of(' ');
  s = lead == std::string::npos ? std::string() : s.substr(lead);
  return {18 + (47 - static_cast<int>(s.size())) / 2, s};
}

// The device-error box's line under it: the text in code page 437 between
// blanks, at most the screen's width less a column on each side; a longer one
// loses the start of its destination, so that the reason stays.
std::string DetailLine(std::string_view utf8) {
  constexpr size_t kMax = kCols - 4;
  std::string s = platform::Utf8ToCp437(utf8);  // a control character becomes '?'
  // With kMax = kCols - 4, a 100-byte text on an 80-column screen keeps "..." and its last 73
  // bytes. That makes 76 bytes, or 78 with the blanks, centred at column 2.
  if (s.size() > kMax) s = "..." + s.substr(s.size() - (kMax - 3));
  return " " + s + " ";
}
}  // namespace

// The box reads the console itself: the keys it takes are not the screen's
// last key, and its beeps are no unit of the facility's work.
void StopWindow(Facility& f, std::string_view text) {
  // The snapshot holds the cells and the cursor, so both exits leave the screen as it was.
  const Facility::Snapshot saved = f.Save();
  constexpr uint8_t kAttr = 0x4F;
  f.DrawBox(10, 16, 7, 50, kAttr);
  const std::string title = " Program Stop ";
  // The box spans rows 10 to 16 and columns 16 to 65; the 14-byte title starts at column 16 + 18 =
  // 34.
  f.WriteText(10, 16 + (50 - static_cast<int>(title.size())) / 2, title, kAttr);
  auto [c1, msg] = StopLine(text);
  f.WriteText(13, c1, msg, kAttr);
  auto [c2, prompt] = StopLine("Press Esc to quit program, Enter to continue");
  f.WriteText(15, c2, prompt, kAttr);
  f.HideCursor();
  for (;;) {
    // ReadKey waits, so the box is presented before each read; every unaccepted key beeps and
    // loops.
    f.Present();
    int k = f.console().ReadKey();
    if (k == key::kEsc || k == key::kCtrlEsc || k == key::Ctrl('q')) {
      // The cells are put back before the exception leaves this function.
      f.Restore(saved);
      throw ProgramExit{1};
    }
    if (k == key::kEnter || k == key::kCtrlEnter) break;
    f.console().Beep();
  }
  f.Restore(saved);
}

DeviceChoice DeviceErrorBox(Facility& f, const DeviceError& e) {
  const Facility::Snapshot saved = f.Save();
  constexpr uint8_t kAttr = 0x4F;
  // The box spans rows 9 to 14 and columns 21 to 60. Texts start at column 23 and are cut to 37
  // bytes, so they end at column 59, inside the right border.
  f.DrawBox(9, 21, 6, 40, kAttr);
  std::string line1, line2;
  if (e.printer) {
    line1 = "Error on " + (e.device == "PRN" ? std::string("Printer") : e.device);
    line2 = e.out_of_paper ? "Printer out of paper" : "Printer off-line";
  } else {
    line1 =
        std::string("Error on disk ") + e.drive + ":" + " during " + (e.writing ? "write" : "read");
    line2 = e.disk_reason;
  }
  f.WriteText(11, 23, line1.substr(0, 37), kAttr);
  f.WriteText(12, 23, line2.substr(0, 37), kAttr);
  // The detail goes on row 15, the row just below the box's bottom border.
  if (!e.detail.empty()) {
    const std::string d = DetailLine(e.detail);
    f.WriteText(15, 1 + (kCols - static_cast<int>(d.size())) / 2, d, kAttr);
  }
  f.WriteText(13, 23, "Action:", kAttr);
  f.WriteText(13, 41, "Retry", kAttr);
  f.WriteText(13, 47, "Abort", kAttr);
  if (e.printer) f.WriteText(13, 53, "Ignore", kAttr);
  // The cursor sits just after "Action:" (columns 23 to 29), where the chosen word is later
  // written.
  f.PlaceCursor({13, 30, platform::CursorShape::Underline});
  for (;;) {
    f.Present();
    int k = f.console().ReadKey();
    const int up = key::Upper(k);
    const char* word = nullptr;
    if (up == 'R') word = "Retry";
    if (up == 'A') word = "Abort";
    if (up == 'I' && e.printer) word = "Ignore";
    if (!word) {
      f.console().Beep();
      continue;
    }
    // The chosen word is echoed and presented before the snapshot is restored.
    f.WriteText(13, 30, word, kAttr);
    f.Present();
    f.Restore(saved);
    if (up == 'A') throw ProgramExit{1};
    // Abort has already thrown above, so any key reaching this line is R or a printer's I.
    return up == 'R' ? DeviceChoice::Retry : DeviceChoice::Ignore;
  }
}

void MessageWindow(Facility& f, std::string_view title, const std::vector<std::string>& lines,
                   uint8_t attr) {
  // The inner width is the title with a blank on each side, or the longest line. The four extra
  // columns are two borders and a blank on each side, since the lines start at column 3. Example:
  // title "Error" and a 30-byte line give inner 30 and width 34.
  int inner = static_cast<int>(title.size()) + 2;
  for (const auto& l : lines) inner = std::max(inner, static_cast<int>(l.size()));
  int w = std::min(kCols, inner + 4);
  int h = std::min(kRows, static_cast<int>(lines.size()) + 2);
  auto desc = std::make_unique<ScreenDesc>();
  desc->window.rows = h;
  desc->window.cols = w;
  // The box is centred: five rows on the 25-row screen start at (25 - 5) / 2 + 1 = 11.
  desc->window.row = (kRows - h) / 2 + 1;
  desc->window.col = (kCols - w) / 2 + 1;
  desc->window.fill = attr;
  // The side rows are 0x00 bytes, which leave cells unchanged, so only the two border bytes are
  // drawn over the window's fill.
  std::string top(w, '\xCD'), side(w, '\0'), bottom(w, '\xCD');
  top.front() = '\xC9';
  top.back() = '\xBB';
  side.front() = side.back() = '\xBA';
  bottom.front() = '\xC8';
  bottom.back() = '\xBC';
  if (!title.empty()) {
    std::string t = " " + std::string(title.substr(0, w - 4)) + " ";
    // The title is cut to w - 4 bytes, so with its blanks it is at most w - 2 bytes. It therefore
    // starts at column 1 or later and never covers a corner.
    top.replace((w - t.size()) / 2, t.size(), t);
  }
  desc->elements.push_back(Text(1, 1, top, attr));
  // The side row repeats down h - 2 rows; when there are no lines (h is 2) it is left out.
  if (h > 2) desc->elements.push_back(Repeated(Text(2, 1, side, attr), h - 2));
  desc->elements.push_back(Text(h, 1, bottom, attr));
  // When the height was capped at kRows, lines that do not fit are dropped; each line is cut to w
  // - 4 bytes.
  for (int i = 0; i < static_cast<int>(lines.size()) && i < h - 2; ++i)
    desc->elements.push_back(Text(i + 2, 3, lines[i].substr(0, w - 4), attr));
  f.OpenOverlay(std::move(desc));
}

}  // namespace vox::screen
