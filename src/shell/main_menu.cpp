// The main menu: six choices in a framed red panel; calls the recording list
// or one of the printed lists and shows itself again when that returns. Ctrl+F
// calls Find.
#include <string>

#include "lists/procedures.h"
#include "maintenance/procedures.h"
#include "platform/keys.h"
#include "screen/description.h"
#include "screen/facility.h"
#include "shell/procedures.h"
#include "shell/shell.h"

namespace vox {
namespace shell {
namespace {

using screen::Area;
using screen::FromBelow;
using screen::MenuField;
using screen::MenuItem;
using screen::PassField;
using screen::Picture;
using screen::Repeated;
using screen::ScreenDesc;
using screen::Text;
using screen::Var;

// The window is placed at row 2, column 15 by the start-up area; element
// positions are relative to its corner, so absolute row r is r - 1 and
// absolute column c is c - 14.
ScreenDesc BuildMenu() {
  ScreenDesc d;
  d.window.rows = 17;
  d.window.cols = 52;
  d.window.fill = 0x47;  // light grey on red
  d.window.help = "VOXMERIL";

  const std::string note_row(52, '\x0E');
  const std::string note_side = "\x0E" + std::string(50, '\0') + "\x0E";
  const std::string box_top = "\xDA" + std::string(48, '\xC4') + "\xBF";
  const std::string box_side = "\xB3" + std::string(48, '\0') + "\xB3";
  const std::string box_bottom = "\xC0" + std::string(48, '\xC4') + "\xD9";
  const std::string half_blocks = "\xDE" + std::string(46, '\0') + "\xDD";

  auto& e = d.elements;
  e.push_back(Area(1, 52, 17, 1, 0x09));                 // column 66
  e.push_back(Repeated(Text(1, 1, note_row, 0x09), 2, 1, 16));  // rows 2 and 18
  e.push_back(Repeated(Text(2, 1, note_side, 0x09), 15));       // rows 3-17
  e.push_back(Text(2, 2, box_top, 0x0A));                       // row 3
  e.push_back(Repeated(Text(3, 2, box_side, 0x0A), 13));        // rows 4-16
  e.push_back(Text(16, 2, box_bottom, 0x0A));                   // row 17
  e.push_back(Repeated(Text(3, 3, half_blocks, 0x04), 13));     // rows 4-16

  e.push_back(PassField(3, 8));  // field 1, row 4 column 22
  // Field 2: no picture and no variable; own colour from below, selection by
  // the reverse rule; up/down wrap around.
  e.push_back(FromBelow(MenuField(3, 8, Picture{}, Var{}, 0x47, std::nullopt, true)));
  e.push_back(MenuItem(4, 14, "Edit/Add/Delete Recordings", 0x4B, 0x21));
  e.push_back(MenuItem(6, 17, "Print ALL Recordings", 0x4B, 0x21));
  e.push_back(MenuItem(8, 12, "Print REORDERED Recordings Only", 0x4B, 0x21));
  e.push_back(MenuItem(10, 17, "Print Specific Artist", 0x4B, 0x21));
  e.push_back(MenuItem(12, 16, "Print By Recording Type", 0x4B, 0x21));
  e.push_back(MenuItem(14, 20, "Return to DOS", 0x4B, 0x21));
  return d;
}

}  // namespace

const screen::ScreenDesc& MainMenuScreen() {
  static const ScreenDesc desc = BuildMenu();
  return desc;
}

}  // namespace shell

void MAIN_MENU() {
  auto& f = screen::SF();
  screen::Facility::Scope scope(f);  // the menu's window closes on every way out
  f.OpenScreen(shell::MainMenuScreen());
  f.HideCursor();
  for (;;) {
    f.Alert();
    f.Alert(key::kCtrlEsc);
    f.Alert(key::kCtrlEnter);
    f.Alert(key::Ctrl('f'));
    f.InputStep();
    if (f.LastKey() == key::kCtrlEsc) return;
    if (f.LastKey() == key::Ctrl('f')) {
      FIND();
      continue;
    }

    int upper = f.LastField();
    if (f.LastKey() == key::kCtrlEnter) {
      f.UpdateVariables();  // no field has a variable: nothing changes
      upper = 1;
      f.SelectField(2);
    }
    for (int n = f.LastField(); n <= upper; ++n) {
      if (n == 1) {
        if (f.LastKey() == key::kEsc) return;
      } else if (n == 2) {
        switch (f.LastChoice()) {
          case 1: EDAD_ALB(); break;
          case 2: PRT_ALL(); break;
          case 3: PRT_REORD(); break;
          case 4: GET_GROUP(); break;
          case 5: PRT_TYPE(); break;
          case 6: return;  // "Return to DOS"
          default: break;
        }
      }
    }
  }
}

}  // namespace vox
