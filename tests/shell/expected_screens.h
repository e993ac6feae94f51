// The shell's screens painted cell by cell straight from their tables, in
// absolute rows and columns, without the screen facility or the screen
// descriptions: the oracle that the model and the real terminal are held to.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/display.h"

namespace vox::shelltest {

using platform::Cells;

inline void Fill(Cells& c, int row, int col, int rows, int cols, uint8_t ch, uint8_t attr) {
  for (int r = row; r < row + rows; ++r)
    for (int k = col; k < col + cols; ++k) c[platform::CellIndex(r, k)] = {ch, attr};
}

// Writes bytes; a 0x00 byte leaves its cell as it was.
inline void Put(Cells& c, int row, int col, std::string_view bytes, uint8_t attr) {
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] != '\0')
      c[platform::CellIndex(row, col + static_cast<int>(i))] = {static_cast<uint8_t>(bytes[i]), attr};
}

inline void Recolour(Cells& c, int row, int col, int len, uint8_t attr) {
  for (int k = col; k < col + len; ++k) c[platform::CellIndex(row, k)].attr = attr;
}

// What start-up leaves: spaces in light grey on black.
inline Cells BlankScreen() {
  Cells c;
  Fill(c, 1, 1, 25, 80, ' ', 0x07);
  return c;
}

// The large title, one string per row 15-21, '#' a note.
inline const char* const kTitle[7] = {
    "#...# .###. #...# #...# ##### ####. ##### #....",
    "#...# ##.## #...# ##.## #.... #...# ..#.. #....",
    "#...# #...# .#.#. #.#.# #.... #...# ..#.. #....",
    "#...# #...# ..#.. #.#.# ####. ####. ..#.. #....",
    "#...# #...# .#.#. #...# #.... #.#.. ..#.. #....",
    ".#.#. ##.## #...# #...# #.... #..#. ..#.. #....",
    "..#.. .###. #...# #...# ##### #...# ##### #####",
};

// The description at column 3, rows 3 to 11; the closing notice's short lines
// at column 31, rows 11 to 13.
inline const char* const kDescription[9] = {
    "",
    "of recordings. It is designed mainly to store information on recordings to",
    "be easily retreaved and manipulated.  It also allows users to track them",
    "from their favorite Club (ie. Columbia House, RCA, etc.) and if they are on",
    "order/reorder.  VOXMERIL was written to run on a color (CGA) monitor as well",
    "as being network compatible (ie. many users may edit album file at once from",
    "different workstations), a little freebie!  Your catalogue is kept in the",
    "folder VOXMERIL is started in.  F1, or Ctrl+K then 1, shows the help.",
    "If a key does not work:",
};
inline const char* const kNotice[3] = {"Ctrl+J = Ctrl+Enter", "Ctrl+X = Ctrl+Esc", "Ctrl+K then 1 = F1"};

inline Cells TitleScreen() {
  Cells c;
  Fill(c, 1, 1, 25, 80, ' ', 0x01);    // window: blue on black
  Fill(c, 2, 3, 23, 76, ' ', 0x1E);    // panel
  Fill(c, 11, 31, 3, 20, ' ', 0x1B);   // notice box
  Fill(c, 15, 17, 7, 48, ' ', 0x1C);   // behind the title
  Fill(c, 23, 29, 1, 24, ' ', 0x10);   // behind the version
  Fill(c, 25, 28, 1, 27, ' ', 0x8A);   // behind the prompt
  // Double-line frame, gap in columns 28-54 of row 25.
  Put(c, 1, 1, "\xC9" + std::string(78, '\xCD') + "\xBB", 0x01);
  for (int r = 2; r <= 24; ++r) {
    Put(c, r, 1, "\xBA", 0x01);
    Put(c, r, 80, "\xBA", 0x01);
  }
  Put(c, 25, 1, "\xC8" + std::string(26, '\xCD'), 0x01);
  Put(c, 25, 55, std::string(25, '\xCD') + "\xBC", 0x01);
  for (int r = 0; r < 7; ++r)
    for (int k = 0; k < 47; ++k)
      if (kTitle[r][k] == '#') Put(c, 15 + r, 17 + k, "\x0E", 0x1C);
  for (int r = 0; r < 9; ++r) Put(c, 3 + r, 3, kDescription[r], 0x1E);
  for (int r = 0; r < 3; ++r) Put(c, 11 + r, 31, kNotice[r], 0x1B);
  Put(c, 23, 29, "Version 3.0sw   10/09/88", 0x10);
  Put(c, 25, 28, "(Press any key to continue)", 0x8A);
  return c;
}

struct MenuItemSpec {
  int row, col;
  const char* text;
};
inline constexpr MenuItemSpec kMenuItems[6] = {
    {5, 28, "Edit/Add/Delete Recordings"},    {7, 31, "Print ALL Recordings"},
    {9, 26, "Print REORDERED Recordings Only"}, {11, 31, "Print Specific Artist"},
    {13, 30, "Print By Recording Type"},        {15, 34, "Return to DOS"},
};

// The main menu over 'under', with the selection bar on item 'bar' (1-6; 0:
// no bar).
inline Cells MenuScreen(int bar, Cells c = BlankScreen()) {
  Fill(c, 2, 15, 17, 52, ' ', 0x47);
  Recolour(c, 2, 66, 1, 0x09);
  for (int r = 3; r <= 18; ++r) Recolour(c, r, 66, 1, 0x09);
  Put(c, 2, 15, std::string(52, '\x0E'), 0x09);
  Put(c, 18, 15, std::string(52, '\x0E'), 0x09);
  for (int r = 3; r <= 17; ++r) {
    Put(c, r, 15, "\x0E", 0x09);
    Put(c, r, 66, "\x0E", 0x09);
  }
  Put(c, 3, 16, "\xDA" + std::string(48, '\xC4') + "\xBF", 0x0A);
  Put(c, 17, 16, "\xC0" + std::string(48, '\xC4') + "\xD9", 0x0A);
  for (int r = 4; r <= 16; ++r) {
    Put(c, r, 16, "\xB3", 0x0A);
    Put(c, r, 65, "\xB3", 0x0A);
    Put(c, r, 17, "\xDE", 0x04);
    Put(c, r, 64, "\xDD", 0x04);
  }
  for (int i = 0; i < 6; ++i)
    Put(c, kMenuItems[i].row, kMenuItems[i].col, kMenuItems[i].text, i + 1 == bar ? 0x21 : 0x4B);
  return c;
}

// The first differing cells, for a readable failure message.
inline std::string DiffCells(const Cells& want, const Cells& got, int limit = 8) {
  std::string out;
  int shown = 0, total = 0;
  for (int r = 1; r <= platform::kRows; ++r)
    for (int k = 1; k <= platform::kCols; ++k) {
      const auto& w = want[platform::CellIndex(r, k)];
      const auto& g = got[platform::CellIndex(r, k)];
      if (w == g) continue;
      ++total;
      if (shown++ < limit) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "  row %d col %d: want %02X/%02X got %02X/%02X\n", r, k, w.ch,
                      w.attr, g.ch, g.attr);
        out += buf;
      }
    }
  if (total > limit) out += "  ... " + std::to_string(total) + " cells differ\n";
  return out;
}

}  // namespace vox::shelltest
