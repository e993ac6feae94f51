// Bytes written to the terminal per typical key, against the least possible:
// the changed cells' characters (UTF-8) with the colour changes they need,
// and no cursor movement at all. Goal: at most 1.5 times the least.
//
// The screens are modelled directly on the cells: a main-menu window with a
// selection bar, an entry field being typed into, and the stop window opened
// over the menu and closed again.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/terminal_renderer.h"

using namespace vox::platform;

namespace {

void Fill(Cells& cells, int top, int left, int rows, int cols, uint8_t ch, uint8_t attr) {
  for (int r = top; r < top + rows; ++r)
    for (int c = left; c < left + cols; ++c) cells[CellIndex(r, c)] = {ch, attr};
}

void Text(Cells& cells, int row, int col, const std::string& text, uint8_t attr) {
  for (size_t i = 0; i < text.size(); ++i)
    cells[CellIndex(row, col + static_cast<int>(i))] = {static_cast<uint8_t>(text[i]), attr};
}

void Frame(Cells& cells, int top, int left, int rows, int cols, uint8_t attr) {
  Fill(cells, top, left, rows, cols, ' ', attr);
  for (int c = left; c < left + cols; ++c) {
    cells[CellIndex(top, c)] = {0xCD, attr};
    cells[CellIndex(top + rows - 1, c)] = {0xCD, attr};
  }
  for (int r = top; r < top + rows; ++r) {
    cells[CellIndex(r, left)] = {0xBA, attr};
    cells[CellIndex(r, left + cols - 1)] = {0xBA, attr};
  }
  cells[CellIndex(top, left)] = {0xC9, attr};
  cells[CellIndex(top, left + cols - 1)] = {0xBB, attr};
  cells[CellIndex(top + rows - 1, left)] = {0xC8, attr};
  cells[CellIndex(top + rows - 1, left + cols - 1)] = {0xBC, attr};
}

const char* const kItems[] = {
    "Edit/Add/Delete Recordings", "Print Master List", "Print Reorder List",
    "Print Artist List",          "Print Type List",   "Return to DOS"};

Cells Menu(int bar) {
  Cells cells;
  Fill(cells, 1, 1, 25, 80, 0xB1, 0x17);  // a patterned background
  Frame(cells, 2, 15, 17, 52, 0x1E);
  Text(cells, 4, 30, "M A I N   M E N U", 0x1F);
  for (int i = 0; i < 6; ++i) {
    std::string item = " ";
    item += kItems[i];
    item.resize(37, ' ');
    Text(cells, 7 + 2 * i, 22, item, i == bar ? 0x71 : 0x1E);
  }
  return cells;
}

struct Counts {
  size_t written = 0, least = 0;
};

// The least for a change: the changed cells in screen order, each colour
// change as short as the renderer can say it.
size_t Least(const TerminalRenderer& r, const Cells& before, const Cells& after, int& pen) {
  size_t bytes = 0;
  for (int i = 0; i < kRows * kCols; ++i) {
    if (before[i] == after[i]) continue;
    // A change of attribute that looks the same (without colour) is no change.
    if (before[i].ch == after[i].ch && r.ColourChange(before[i].attr, after[i].attr).empty())
      continue;
    bytes += r.ColourChange(pen, after[i].attr).size();
    pen = after[i].attr;
    std::string ch;
    AppendUtf8(ch, Cp437ToUnicode(after[i].ch));
    bytes += ch.size();
  }
  return bytes;
}

struct Scenario {
  const char* name;
  Cells start;
  Cursor start_cursor;
  // The frames after the start, one per key.
  std::vector<std::pair<Cells, Cursor>> frames;
};

std::vector<Scenario> Scenarios() {
  std::vector<Scenario> list;
  const Cursor hidden{1, 1, CursorShape::Hidden};

  Scenario bar{"menu bar moves (Down x5, Up x5)", Menu(0), hidden, {}};
  for (int i = 1; i <= 5; ++i) bar.frames.push_back({Menu(i), hidden});
  for (int i = 4; i >= 0; --i) bar.frames.push_back({Menu(i), hidden});
  list.push_back(bar);

  // A 30-character entry field in its selection colour; 20 characters typed.
  Cells form = Menu(0);
  Frame(form, 5, 10, 10, 60, 0x1E);
  Text(form, 8, 12, "Artist:", 0x1E);
  Fill(form, 8, 20, 1, 30, ' ', 0x70);
  Scenario type{"a character typed into a field (x20)", form, {8, 20, CursorShape::Underline}, {}};
  const std::string typed = "The Rolling Stones 1";
  Cells cur = form;
  for (size_t i = 0; i < typed.size(); ++i) {
    cur[CellIndex(8, 20 + static_cast<int>(i))] = {static_cast<uint8_t>(typed[i]), 0x70};
    type.frames.push_back({cur, {8, 21 + static_cast<int>(i), CursorShape::Underline}});
  }
  list.push_back(type);

  // Insert mode at the start of a filled field: the rest shifts right.
  Cells filled = form;
  Text(filled, 8, 20, "Rolling Stones", 0x70);
  Scenario insert{"a character inserted in a field (x5)", filled, {8, 20, CursorShape::Block}, {}};
  std::string value = "Rolling Stones";
  for (int i = 0; i < 5; ++i) {
    value.insert(static_cast<size_t>(i), 1, "The  "[i]);
    Cells c = filled;
    Text(c, 8, 20, value, 0x70);
    insert.frames.push_back({c, {8, 21 + i, CursorShape::Block}});
  }
  list.push_back(insert);

  // The stop window over the menu, then closed.
  Cells stop = Menu(2);
  Frame(stop, 10, 16, 7, 50, 0x4F);
  Text(stop, 10, 35, " Program Stop ", 0x4F);
  Text(stop, 13, 35, "'Ctrl-Break'", 0x4F);
  Text(stop, 15, 19, "Press Esc to quit program, Enter to continue", 0x4F);
  Scenario window{"a window opened and closed (x3)", Menu(2), hidden, {}};
  for (int i = 0; i < 3; ++i) {
    window.frames.push_back({stop, hidden});
    window.frames.push_back({Menu(2), hidden});
  }
  list.push_back(window);
  return list;
}

}  // namespace

int main() {
  struct ModeName {
    const char* name;
    TerminalTraits traits;
  } modes[] = {{"16 colours", {ColorMode::kIndexed16, false, false}},
               {"truecolor", {ColorMode::kTrueColor, false, false}},
               {"NO_COLOR", {ColorMode::kMono, false, false}}};
  std::printf("| Key | Colours | Keys | Bytes per key | Least per key | Ratio |\n");
  std::printf("|---|---|---|---|---|---|\n");
  bool ok = true;
  for (const Scenario& s : Scenarios()) {
    for (const ModeName& m : modes) {
      TerminalRenderer r(m.traits);
      std::string out;
      r.Render(s.start, s.start_cursor, out);
      int pen = s.start[kRows * kCols - 1].attr;  // the last cell drawn
      Counts counts;
      Cells before = s.start;
      for (const auto& [cells, cursor] : s.frames) {
        out.clear();
        r.Render(cells, cursor, out);
        counts.written += out.size();
        counts.least += Least(r, before, cells, pen);
        before = cells;
      }
      const double n = static_cast<double>(s.frames.size());
      const double ratio = static_cast<double>(counts.written) / static_cast<double>(counts.least);
      ok = ok && ratio <= 1.5;
      std::printf("| %s | %s | %zu | %.1f | %.1f | %.2f |\n", s.name, m.name, s.frames.size(),
                  static_cast<double>(counts.written) / n, static_cast<double>(counts.least) / n,
                  ratio);
    }
  }
  TerminalRenderer r;
  std::string full;
  r.Render(Menu(0), {1, 1, CursorShape::Hidden}, full);
  std::printf("\nFull redraw of the main menu (start, resize, Ctrl+L), 16 colours: %zu bytes\n",
              full.size());
  std::printf("Goal (at most 1.5 times the least): %s\n", ok ? "met" : "NOT met");
  return ok ? 0 : 1;
}
