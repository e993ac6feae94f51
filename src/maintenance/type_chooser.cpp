// The recording-type chooser: a small window with a menu of the four type
// letters. The chosen letter goes into SELECTED_TYPE; the key that closed the
// window tells the recording list whether to go on.
#include <string>

#include "maintenance/procedures.h"
#include "maintenance/type_chooser.h"
#include "platform/keys.h"
#include "screen/description.h"
#include "screen/facility.h"
#include "catalogue/globals.h"

namespace vox {
namespace maintenance {
namespace {

using namespace screen;

// Fixed at row 6, column 18: absolute row r is relative row r - 5, column c is c - 17.
ScreenDesc Build() {
  ScreenDesc d;
  d.window.rows = 8;
  d.window.cols = 44;
  d.window.row = 6;
  d.window.col = 18;
  d.window.fill = 0x1E;  // yellow on blue
  d.window.help = "TYPE_H";
  d.window.save_whole = true;

  auto& e = d.elements;
  e.push_back(Area(1, 43, 1, 2, 0x1E, AreaKind::Transparent));  // row 6, columns 60-61
  e.push_back(Area(2, 43, 6, 2, 0x08, AreaKind::Shadow));       // rows 7-12, columns 60-61
  e.push_back(Area(8, 3, 1, 42, 0x08, AreaKind::Shadow));       // row 13, columns 20-61
  e.push_back(Area(8, 1, 1, 2, 0x1E, AreaKind::Transparent));   // row 13, columns 18-19

  e.push_back(Text(1, 1, "\xC9" + std::string(40, '\xCD') + "\xBB", 0x0C));
  e.push_back(Repeated(Text(2, 1, "\xBA" + std::string(40, '\0') + "\xBA", 0x0C), 5));
  e.push_back(Text(7, 1, "\xC8" + std::string(40, '\xCD') + "\xBC", 0x0C));
  e.push_back(Repeated(Text(2, 2, "\xDE" + std::string(38, '\0') + "\xDD", 0x01), 5));

  e.push_back(Text(4, 6, "Enter Recording Type:", 0x1E));

  Element first = PassField(4, 27);  // field 1, row 9 column 44
  first.attr = 0x1E;
  first.select_attr = 0x61;
  e.push_back(first);
  e.push_back(MenuField(4, 28, TextPic(1), Var::Txt(SELECTED_TYPE, 1), 0x04, 0x0A));  // field 2
  e.push_back(MenuItem(4, 31, "R", 0x1E, 0x61));
  e.push_back(MenuItem(4, 33, "T", 0x1E, 0x61));
  e.push_back(MenuItem(4, 35, "C", 0x1E, 0x61));
  e.push_back(MenuItem(4, 37, "V", 0x1E, 0x61));
  Element last = PassField(4, 38);  // field 3, row 9 column 55
  last.attr = 0x1E;
  last.select_attr = 0x61;
  e.push_back(last);
  return d;
}

}  // namespace

const screen::ScreenDesc& RecTypeScreen() {
  static const screen::ScreenDesc desc = Build();
  return desc;
}

bool IsTypeLetter(char c) { return c == 'R' || c == 'T' || c == 'C' || c == 'V'; }

}  // namespace maintenance

void REC_TYPE() {
  auto& f = screen::SF();
  screen::Facility::Scope scope(f);
  f.OpenScreen(maintenance::RecTypeScreen());
  f.HideCursor();
  f.DisplayFields();
  for (;;) {
    f.Alert();
    f.Alert(key::kCtrlEnter);
    f.Alert(key::kCtrlEsc);
    f.InputStep();
    if (f.LastKey() == key::kCtrlEsc) return;

    int last = f.LastField();
    if (f.LastKey() == key::kCtrlEnter) {
      f.UpdateVariables();
      last = 3;
    }
    for (int n = f.LastField(); n <= last; ++n) {
      if (n == 1) {
        if (f.LastKey() == key::kEsc) return;
      } else if (n == 2) {
        // Left forward without a choice (Down, Tab on "V") goes on with the type
        // chosen before; when none was chosen yet the list could only work on a
        // blank type, so the key is refused and the menu stays.
        if (f.LastChoice() == 0 && f.LastKey() != key::kCtrlEnter &&
            !maintenance::IsTypeLetter(SELECTED_TYPE[0])) {
          f.Beep();
          f.SelectField(2);
          break;
        }
      } else if (n == 3) {
        return;
      }
    }
  }
}

}  // namespace vox
