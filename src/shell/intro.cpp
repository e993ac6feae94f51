// The title screen: the program's name in large note characters, a short
// description, the version and a blinking prompt; any key leads to the menu.
#include <string>
#include <vector>

#include "screen/description.h"
#include "screen/facility.h"
#include "shell/procedures.h"
#include "shell/shell.h"

namespace vox {
namespace shell {
namespace {

using screen::Area;
using screen::FromBelow;
using screen::PassField;
using screen::Repeated;
using screen::ScreenDesc;
using screen::Text;

constexpr char kNote = '\x0E';

// One glyph per letter of the title, 7 rows of 5 columns ('#' a note).
struct Glyph {
  char letter;
  const char* rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'O', {".###.", "##.##", "#...#", "#...#", "#...#", "##.##", ".###."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'I', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
};

// The description; rows 3 to 9 are the program's original wording, the rest of
// row 9, rows 10 and 11 and the three short lines are the closing notice.
constexpr const char* kDescription[] = {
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
constexpr const char* kNotice[] = {
    "Ctrl+J = Ctrl+Enter",
    "Ctrl+X = Ctrl+Esc",
    "Ctrl+K then 1 = F1",
};

ScreenDesc BuildIntro() {
  ScreenDesc d;
  d.window.rows = 25;
  d.window.cols = 80;
  d.window.fill = 0x01;  // blue on black

  auto& e = d.elements;
  e.push_back(Area(2, 3, 23, 76, 0x1E));   // the panel
  e.push_back(Area(11, 31, 3, 20, 0x1B));  // the closing notice's box
  e.push_back(Area(15, 17, 7, 48, 0x1C));  // behind the large title
  e.push_back(Area(23, 29, 1, 24, 0x10));  // behind the version line
  e.push_back(Area(25, 28, 1, 27, 0x8A));  // behind the prompt

  // Double-line frame; the bottom edge leaves a gap for the prompt.
  e.push_back(FromBelow(Text(1, 1, "\xC9" + std::string(78, '\xCD') + "\xBB", 0x01)));
  e.push_back(FromBelow(
      Repeated(Text(2, 1, "\xBA" + std::string(78, '\0') + "\xBA", 0x01), 23)));
  e.push_back(FromBelow(Text(
      25, 1,
      "\xC8" + std::string(26, '\xCD') + std::string(27, '\0') + std::string(25, '\xCD') + "\xBC",
      0x01)));

  const auto title = TitleRows();
  for (int r = 0; r < 7; ++r) e.push_back(FromBelow(Text(15 + r, 17, title[r], 0x1C)));

  for (int r = 0; r < 9; ++r) e.push_back(FromBelow(Text(3 + r, 3, kDescription[r], 0x1E)));
  for (int r = 0; r < 3; ++r) e.push_back(FromBelow(Text(11 + r, 31, kNotice[r], 0x1B)));

  e.push_back(FromBelow(Text(23, 29, "Version 3.0sw   10/09/88", 0x10)));
  e.push_back(FromBelow(Text(25, 28, "(Press any key to continue)", 0x8A)));

  e.push_back(PassField(25, 55));
  e.push_back(PassField(25, 55));
  return d;
}

}  // namespace

std::vector<std::string> TitleRows() {
  std::vector<std::string> rows(7, std::string(48, '\0'));
  int col = 0;
  for (const Glyph& g : kGlyphs) {
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 5; ++c)
        if (g.rows[r][c] == '#') rows[r][col + c] = kNote;
    col += 6;  // five columns and one blank between letters
  }
  return rows;
}

const screen::ScreenDesc& IntroScreen() {
  static const ScreenDesc desc = BuildIntro();
  return desc;
}

}  // namespace shell

void INTRO() {
  auto& f = screen::SF();
  {
    screen::Facility::Scope scope(f);
    f.OpenScreen(shell::IntroScreen());
    f.DisplayFields();
    // F1 is an ordinary key here: the title screen has no help name.
    f.WaitKey();
    f.CloseScreen();
  }
  MAIN_MENU();
}

}  // namespace vox
