// Expected screens painted cell by cell from the screens' tables, and a
// comparison that names the cells that differ.
#pragma once

#include <sstream>
#include <string>
#include <string_view>

#include "platform/display.h"

namespace vox::formtest {

using platform::Cells;
using platform::CellIndex;

struct Painter {
  Cells cells;
  const Cells& under;  // the screen before the window opened
  explicit Painter(const Cells& below) : cells(below), under(below) {}

  void Put(int row, int col, std::string_view bytes, uint8_t attr) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\0') continue;
      auto& c = cells[CellIndex(row, col + static_cast<int>(i))];
      c.ch = static_cast<uint8_t>(bytes[i]);
      c.attr = attr;
    }
  }
  void Fill(int row, int col, int rows, int cols, uint8_t attr) {
    for (int r = row; r < row + rows; ++r)
      for (int c = col; c < col + cols; ++c) cells[CellIndex(r, c)] = {' ', attr};
  }
  void Attr(int row, int col, int cols, uint8_t attr) {
    for (int c = col; c < col + cols; ++c) cells[CellIndex(row, c)].attr = attr;
  }
  void Transparent(int row, int col, int rows, int cols) {
    for (int r = row; r < row + rows; ++r)
      for (int c = col; c < col + cols; ++c) cells[CellIndex(r, c)] = under[CellIndex(r, c)];
  }
  void Shadow(int row, int col, int rows, int cols) {
    for (int r = row; r < row + rows; ++r)
      for (int c = col; c < col + cols; ++c) cells[CellIndex(r, c)] = {under[CellIndex(r, c)].ch, 0x08};
  }
  // Box lines: a text of 'left', 'n' times 'mid', 'right'.
  static std::string Line(char left, int n, char mid, char right) {
    return std::string(1, left) + std::string(n, mid) + std::string(1, right);
  }
};

// The cells of the region that differ, as "row,col: want 'c'/aa got 'c'/aa".
inline std::string Differences(const Cells& want, const Cells& got, int row = 1, int col = 1,
                               int rows = 25, int cols = 80) {
  std::ostringstream o;
  int n = 0;
  for (int r = row; r < row + rows; ++r)
    for (int c = col; c < col + cols; ++c) {
      const auto& w = want[CellIndex(r, c)];
      const auto& g = got[CellIndex(r, c)];
      if (w == g) continue;
      if (++n <= 12) {
        o << r << "," << c << ": want 0x" << std::hex << int(w.ch) << "/" << int(w.attr) << " got 0x"
          << int(g.ch) << "/" << int(g.attr) << std::dec << "\n";
      }
    }
  if (n > 12) o << "... " << n << " cells differ\n";
  return o.str();
}

}  // namespace vox::formtest
