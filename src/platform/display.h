// The 25 x 80 text display as cells of a code page 437 byte and an attribute byte.
#pragma once

#include <array>
#include <cstdint>

namespace vox::platform {

inline constexpr int kRows = 25;
inline constexpr int kCols = 80;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// Row-major, row 1 column 1 at index 0.
using Cells = std::array<Cell, kRows * kCols>;

inline constexpr int CellIndex(int row, int col) { return (row - 1) * kCols + (col - 1); }

enum class CursorShape : uint8_t { Hidden, Underline, Block };

struct Cursor {
  int row = 1;
  int col = 1;
  CursorShape shape = CursorShape::Hidden;
  bool operator==(const Cursor&) const = default;
};

}  // namespace vox::platform
