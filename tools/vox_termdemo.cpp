// Draws a fixed test pattern through the terminal console and shows the code
// of each key on the bottom row. Ctrl+Esc (or Ctrl+X) ends; b beeps; Ins
// switches the cursor between underline and block; h hides it; t clears the
// top-left cell to show a one-cell change; w waits up to 3 seconds for
// Ctrl+C through BreakPending (as a lock wait does) and shows "break=1" or
// "break=0", the keys typed meanwhile following.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

#include "platform/keys.h"
#include "platform/terminal_console.h"

using namespace vox::platform;

namespace {

// The pattern: every code page 437 byte and every attribute appear.
Cells Pattern() {
  Cells cells;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c)
      cells[CellIndex(r, c)] = {static_cast<uint8_t>((r * 7 + c * 3) & 0xFF),
                                static_cast<uint8_t>((r * 16 + c) & 0xFF)};
  return cells;
}

void ShowLine(Cells& cells, const char* text) {
  for (int c = 1; c <= kCols; ++c) {
    const size_t i = static_cast<size_t>(c - 1);
    cells[CellIndex(kRows, c)] = {static_cast<uint8_t>(i < std::strlen(text) ? text[i] : ' '),
                                  0x1E};
  }
}

}  // namespace

int main() {
  try {
    TerminalConsole console;
    Cells cells = Pattern();
    Cursor cursor{kRows, 1, CursorShape::Underline};
    ShowLine(cells, "ready");
    console.Present(cells, cursor);
    while (true) {
      const int k = console.ReadKey();
      char line[81];
      std::snprintf(line, sizeof line, "key=%d", k);
      ShowLine(cells, line);
      if (k == vox::key::kCtrlEsc) break;
      if (k == 'b') console.Beep();
      if (k == 'w') {
        ShowLine(cells, "waiting");
        console.Present(cells, cursor);
        bool seen = false;
        for (int i = 0; i < 300 && !seen; ++i) {
          seen = console.BreakPending();
          if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::snprintf(line, sizeof line, "break=%d", seen ? 1 : 0);
        ShowLine(cells, line);
      }
      if (k == 't') cells[0] = {' ', 0x07};
      if (k == 'h') cursor.shape = CursorShape::Hidden;
      if (k == vox::key::kIns)
        cursor.shape =
            cursor.shape == CursorShape::Block ? CursorShape::Underline : CursorShape::Block;
      cursor.col = static_cast<int>(std::strlen(line)) + 1;
      console.Present(cells, cursor);
    }
    console.Restore();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vox_termdemo: %s\n", e.what());
    return 1;
  }
}
