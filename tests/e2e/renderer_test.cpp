// The renderer's output read back by libvterm: after every change the emulated
// terminal shows exactly the model, in each colour mode.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "e2e/harness.h"
#include "platform/terminal_renderer.h"

namespace vox::test {
namespace {

using namespace platform;

struct Mode {
  const char* name;
  TerminalTraits traits;
  Compare compare;
};

const Mode kModes[] = {
    {"truecolor", {ColorMode::kTrueColor, false, false}, Compare::kColours},
    {"indexed", {ColorMode::kIndexed16, false, false}, Compare::kColours},
    {"mono", {ColorMode::kMono, false, false}, Compare::kMonochrome},
    {"linux", {ColorMode::kIndexed16, true, false}, Compare::kLinuxBold},
};

// Random edits of the kinds screens make: single cells, a typed character,
// a window opened (a filled rectangle) and closed again, the cursor moved.
class Changes {
 public:
  explicit Changes(uint32_t seed) : rng_(seed) {}
  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  void Step(Cells& cells, Cursor& cursor) {
    switch (Uniform(0, 5)) {
      case 0:  // scattered cells
        for (int n = Uniform(1, 20); n > 0; --n)
          cells[Uniform(0, kRows * kCols - 1)] = {static_cast<uint8_t>(Uniform(0, 255)),
                                                  static_cast<uint8_t>(Uniform(0, 255))};
        break;
      case 1: {  // a window: saved, filled, framed
        const int h = Uniform(1, kRows), w = Uniform(1, kCols);
        const int top = Uniform(1, kRows - h + 1), left = Uniform(1, kCols - w + 1);
        saved_ = cells;
        const uint8_t attr = static_cast<uint8_t>(Uniform(0, 255));
        for (int r = top; r < top + h; ++r)
          for (int c = left; c < left + w; ++c)
            cells[CellIndex(r, c)] = {
                static_cast<uint8_t>(r == top || r == top + h - 1 ? 0xCD : ' '), attr};
        break;
      }
      case 2:  // the window closed
        if (saved_) cells = *saved_, saved_.reset();
        break;
      case 3: {  // characters typed into a field, in its colour
        const int row = Uniform(1, kRows), col = Uniform(1, kCols - 10);
        const uint8_t attr = static_cast<uint8_t>(Uniform(0, 255));
        for (int i = Uniform(1, 10); i > 0; --i)
          cells[CellIndex(row, col + i)] = {static_cast<uint8_t>(Uniform(32, 126)), attr};
        cursor = {row, col + 1, CursorShape::Underline};
        break;
      }
      case 4:  // a selection bar moved along a row
      {
        const int row = Uniform(1, kRows), col = Uniform(1, kCols - 20);
        for (int c = col; c < col + 20; ++c) {
          Cell& cell = cells[CellIndex(row, c)];
          cell.attr = static_cast<uint8_t>(((cell.attr << 4) & 0x70) | ((cell.attr >> 4) & 7));
        }
        break;
      }
      default:
        cursor = {Uniform(1, kRows), Uniform(1, kCols), static_cast<CursorShape>(Uniform(0, 2))};
        break;
    }
  }

 private:
  std::mt19937 rng_;
  std::optional<Cells> saved_;
};

void ExpectCursor(const Emulator& emu, const Cursor& cursor, const Mode& mode) {
  const CursorState got = emu.cursor();
  EXPECT_EQ(got.visible, cursor.shape != CursorShape::Hidden);
  if (cursor.shape == CursorShape::Hidden) return;
  EXPECT_EQ(got.row, cursor.row);
  EXPECT_EQ(got.col, cursor.col);
  if (!mode.traits.linux_console) {  // libvterm does not read the Linux console's shapes
    EXPECT_EQ(got.shape, cursor.shape == CursorShape::Block ? 1 : 2);
  }
}

TEST(RendererOnEmulator, RandomChangesShowExactlyTheModel) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      Emulator emu;
      TerminalRenderer renderer(mode.traits);
      Changes changes(seed);
      Cells cells;
      Cursor cursor;
      std::string out;
      for (int step = 0; step < 150; ++step) {
        changes.Step(cells, cursor);
        if (step % 50 == 49) renderer.Invalidate();  // as after Ctrl+L
        out.clear();
        renderer.Render(cells, cursor, out);
        emu.Feed(out);
        const std::string diff = emu.DiffWith(cells, mode.compare);
        ASSERT_EQ(diff, "") << "step " << step;
        ExpectCursor(emu, cursor, mode);
        if (HasFailure()) return;
      }
    }
  }
}

TEST(RendererOnEmulator, EveryGlyphAndAttributeOnALargerTerminal) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    Emulator emu(30, 100);
    TerminalRenderer renderer(mode.traits);
    Cells cells;
    for (int i = 0; i < kRows * kCols; ++i)
      cells[i] = {static_cast<uint8_t>(i & 0xFF), static_cast<uint8_t>((i / 7) & 0xFF)};
    std::string out;
    renderer.Render(cells, {25, 80, CursorShape::Block}, out);
    emu.Feed(out);
    EXPECT_EQ(emu.DiffWith(cells, mode.compare), "");
    // Nothing outside the 80 x 25 screen, and no scrolling from the last cell.
    EXPECT_EQ(emu.Cell(26, 1).ch, U' ');
    EXPECT_EQ(emu.Cell(1, 81).ch, U' ');
    EXPECT_EQ(emu.Cell(1, 1).ch, U' ');  // 0x00 shows as a space
    // The diff is not blind: one wrong cell is reported.
    Cells wrong = cells;
    wrong[CellIndex(7, 9)].ch ^= 1;
    EXPECT_NE(emu.DiffWith(wrong, mode.compare), "");
  }
}

TEST(RendererOnEmulator, NothingWrittenWhenNothingChanged) {
  TerminalRenderer renderer;
  Cells cells;
  Cursor cursor{3, 4, CursorShape::Underline};
  std::string out;
  renderer.Render(cells, cursor, out);
  out.clear();
  renderer.Render(cells, cursor, out);
  EXPECT_EQ(out, "");
  // Attributes that look the same without colour need no bytes either.
  TerminalRenderer mono({ColorMode::kMono, false, false});
  mono.Render(cells, cursor, out);
  for (Cell& c : cells) c.attr = 0x03;  // cyan on black: plain, like grey on black
  out.clear();
  mono.Render(cells, cursor, out);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace vox::test
