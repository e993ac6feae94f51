// The recording form: adds, changes or deletes one recording. Before it
// overwrites a recording it holds and re-reads it and compares it with the copy
// taken when the form opened, so that another station's change is never
// overwritten unseen. F5 calls the notes editor on the same recording.
#include "maintenance/recording_form.h"

#include <string>
#include <string_view>

#include "catalogue/control.h"
#include "catalogue/files.h"
#include "maintenance/form_session.h"
#include "maintenance/procedures.h"
#include "maintenance/type_chooser.h"
#include "platform/keys.h"
#include "screen/description.h"
#include "screen/facility.h"
#include "catalogue/globals.h"
#include "catalogue/records.h"
#include "store/file.h"

namespace vox {
namespace maintenance {
namespace {

using namespace screen;

int g_message_element = -1;
int g_number_element = -1;

enum Field { kFirstStop = 1, kArtist = 2, kLastStop = 7, kConfirm = 8 };

// Fixed at row 5, column 11: absolute row r is relative row r - 4, column c is c - 10.
ScreenDesc Build() {
  ScreenDesc d;
  d.window.rows = 20;
  d.window.cols = 60;
  d.window.row = 5;
  d.window.col = 11;
  d.window.fill = 0x31;  // blue on cyan
  d.window.help = "ENT_HLP";

  auto& e = d.elements;
  const auto T = AreaKind::Transparent;
  const auto S = AreaKind::Shadow;
  e.push_back(Area(1, 59, 1, 2, 0x31, T));    // row 5, columns 69-70
  e.push_back(Area(2, 59, 12, 2, 0x08, S));   // rows 6-17, columns 69-70
  e.push_back(Area(14, 3, 1, 58, 0x08, S));   // row 18, columns 13-70
  e.push_back(Area(14, 1, 1, 2, 0x31, T));    // row 18, columns 11-12
  e.push_back(Area(20, 17, 1, 2, 0x31, T));   // row 24, columns 27-28
  e.push_back(Area(17, 41, 1, 2, 0x31, T));   // row 21, columns 51-52
  e.push_back(Area(15, 1, 2, 60, 0x31, T));   // rows 19-20, columns 11-70
  e.push_back(Area(17, 43, 4, 18, 0x31, T));  // rows 21-24, columns 53-70
  e.push_back(Area(17, 1, 4, 16, 0x31, T));   // rows 21-24, columns 11-26
  e.push_back(Area(20, 19, 1, 22, 0x08, S));  // row 24, columns 29-50
  e.push_back(Area(18, 41, 3, 2, 0x08, S));   // rows 22-24, columns 51-52

  const std::string side = "\xBA" + std::string(56, '\0') + "\xBA";
  const std::string halves = "\xDE" + std::string(54, '\0') + "\xDD";
  e.push_back(Text(1, 1, "\xC9" + std::string(56, '\xCD') + "\xBB", 0x0A));  // row 5
  e.push_back(Repeated(Text(2, 1, side, 0x0A), 2));                          // rows 6-7
  e.push_back(Text(4, 1, "\xC7" + std::string(56, '\xC4') + "\xB6", 0x0A));  // row 8
  e.push_back(Repeated(Text(5, 1, side, 0x0A), 8));                          // rows 9-16
  e.push_back(Text(13, 1, "\xC8" + std::string(56, '\xCD') + "\xBC", 0x0A)); // row 17
  e.push_back(Repeated(Text(2, 2, halves, 0x03), 2));
  e.push_back(Repeated(Text(5, 2, halves, 0x03), 8));
  e.push_back(Text(17, 17, "\xDA" + std::string(22, '\xC4') + "\xBF", 0x03));  // row 21, column 27
  e.push_back(Text(18, 17, "\xB3" + std::string(22, '\0') + "\xB3", 0x03));
  e.push_back(Text(19, 17, "\xC0" + std::string(22, '\xC4') + "\xD9", 0x03));

  e.push_back(Text(2, 17, "Edit/Update Recording Entry", 0x31));
  e.push_back(Text(6, 7, "Recording Number ", 0x31));
  e.push_back(Text(6, 24, ":", 0x31));
  e.push_back(Text(7, 7, "Artist", 0x31));
  e.push_back(Text(7, 14, "Name", 0x31));
  e.push_back(Text(7, 24, ":", 0x31));
  e.push_back(Text(8, 7, "Recording Name   ", 0x31));
  e.push_back(Text(8, 24, ":", 0x31));
  e.push_back(Text(9, 7, "Order Number", 0x31));
  e.push_back(Text(9, 24, ":", 0x31));
  e.push_back(Text(10, 7, "Year Released", 0x31));
  e.push_back(Text(10, 24, ":", 0x31));
  e.push_back(Text(11, 7, "Reorder", 0x31));
  e.push_back(Text(11, 24, ":", 0x31));
  e.push_back(Text(18, 18, " PRESS [F5] FOR NOTES ", 0x0C));

  g_message_element = static_cast<int>(e.size());
  e.push_back(TextArea(3, 15, 30, 0x39));  // row 7, column 25
  g_number_element = static_cast<int>(e.size());
  e.push_back(Show(6, 25, NumPic(4), 0x0A));  // row 10, column 35

  auto stop = [](int row, int col, bool pause) {
    Element s = pause ? PauseField(row, col) : PassField(row, col);
    s.attr = 0x31;
    s.select_attr = 0x13;
    return s;
  };
  auto entry = [](int row, Picture pic, Var var) {
    Element f = EntryField(row, 25, pic, var, 0x0A, 0x0C);
    f.left_justify = pic.kind == Picture::Kind::Text;
    return f;
  };
  e.push_back(stop(6, 29, false));                                         // 1: first stop
  e.push_back(entry(7, TextPic(30), Var::Txt(ALB.GROUP_NAME, 30)));        // 2: artist
  e.push_back(entry(8, TextPic(30), Var::Txt(ALB.ALBUM_NAME, 30)));        // 3: recording name
  e.push_back(entry(9, TextPic(12), Var::Txt(ALB.ORDER_NUM, 12)));         // 4: order number
  Element year = entry(10, NumPic(4), Var::I16(&ALB.YEAR_RELEA));                  // 5: year
  year.insert_mode = true;
  year.num_lock = true;
  e.push_back(year);
  e.push_back(MenuField(11, 25, TextPic(1), Var::Txt(ALB.REORDER, 1), 0x0A, 0x0C));  // 6
  e.push_back(MenuItem(11, 28, "N", 0x31, 0x13));
  e.push_back(MenuItem(11, 30, "Y", 0x31, 0x13));
  e.push_back(stop(11, 31, false));  // 7: last stop
  e.push_back(stop(11, 31, true));   // 8: confirmation stop
  return d;
}

void ShowMessageAndNumber(Facility& f, const FormSession& s) {
  SetMessage(std::string_view(MESSAGE, sizeof MESSAGE));
  f.Assign(g_message_element, std::string_view(MESSAGE, sizeof MESSAGE));
  const int row = f.WindowRect().row + 5, col = f.WindowRect().col + 24;  // row 10, column 35
  if (s.mode == kModeAdd && s.no_number) {
    f.PutText(row, col, "    ", 0x0A);
  } else if (ALB.TAPE_NUM > 9999) {
    // Five digits do not fit the four positions: the number runs on into the
    // blank cell after them, so it is never shown cut.
    f.PutText(row, col, std::to_string(ALB.TAPE_NUM), 0x0A);
    return;
  } else {
    f.Assign(g_number_element, static_cast<long>(ALB.TAPE_NUM));
  }
  f.PutText(row, col + 4, " ", 0x31);
}

// Leaving without completing. After the notes editor has written, the list is
// told so (ACTION 0) and gets the recording as stored, as its current record.
void Leave(FormSession& s) {
  if (!s.wrote) {
    ACTION = static_cast<int16_t>(s.entry_mode);
    return;
  }
  ACTION = 0;
  if (s.mode == kModeNone) return;
  if (s.mode == kModeChange) {
    catalogue::AlbFile().Get(s.record_number);
    if (store::ErrorCode() == 0) return;
  }
  s.RestoreCopies();
}

}  // namespace

const ScreenDesc& AlbFormScreen() {
  static const ScreenDesc desc = Build();
  return desc;
}
int FormMessageElement() {
  AlbFormScreen();
  return g_message_element;
}
int FormNumberElement() {
  AlbFormScreen();
  return g_number_element;
}

}  // namespace maintenance

void ALB_FORM() {
  using namespace maintenance;
  auto& f = screen::SF();
  if (ACTION == kModeAdd && !IsTypeLetter(SELECTED_TYPE[0])) {
    f.Beep();  // no recording type chosen: a recording is never stored without one
    return;
  }
  FormSession s(ACTION);
  FormSessionScope current(s);
  screen::Facility::Scope scope(f);

  f.OpenScreen(AlbFormScreen());
  f.HideCursor();
  s.TakeCopies();
  catalogue::CtlFile().Get(1);  // the number handed out last; a failed read keeps CTL
  if (s.mode == kModeAdd) {
    ALB.REC_TYPE[0] = SELECTED_TYPE[0];
    if (CTL.TAPE_NUM >= kMaxRecordingNumber || CTL.TAPE_NUM < 0) {
      s.no_number = true;
      ALB.TAPE_NUM = 0;
    } else {
      ALB.TAPE_NUM = static_cast<int16_t>(CTL.TAPE_NUM + 1);
      CTL.TAPE_NUM += 1;
    }
  }
  f.DisplayFields();
  if (s.mode == kModeChange) s.record_number = catalogue::AlbFile().Pointer();

  for (;;) {
    ShowMessageAndNumber(f, s);
    f.Alert();
    f.Alert(key::kCtrlEnter);
    f.Alert(key::kCtrlEsc);
    f.Alert(key::kF5);
    f.InputStep();
    const int key = f.LastKey();

    if (key == key::kF5) {
      const int field = f.LastField();
      MEMO_FIELD();
      if (s.wrote && s.mode == kModeNone) {
        // The notes editor deleted the recording: nothing is left to show or
        // confirm, so the form goes back to the list at once.
        Leave(s);
        return;
      }
      if (s.reshow) {  // the notes editor met another station's change
        s.reshow = false;
        f.DisplayFields();
      }
      f.SelectField(field);
      continue;
    }
    if (key == key::kCtrlEsc) {
      Leave(s);
      return;
    }
    const std::string_view message = ModeMessage(s);
    if (!message.empty()) SetMessage(message);

    int last = f.LastField();
    if (key == key::kCtrlEnter) {
      f.UpdateVariables();
      last = kConfirm;
    }
    for (int n = f.LastField(); n <= last; ++n) {
      if (n == kFirstStop) {
        if (key == key::kEsc) {
          Leave(s);
          return;
        }
        if (s.entry_mode == kModeDelete) f.SelectField(kConfirm);
      } else if (n == kLastStop) {
        if (SaveSession(f, s, kArtist, kConfirm) == SaveResult::kWritten) return;
        break;
      } else if (n == kConfirm) {
        if (key == key::kEnter || key == key::kCtrlEnter) f.SelectField(kLastStop);
        else f.Beep();
      }
    }
  }
}

}  // namespace vox
