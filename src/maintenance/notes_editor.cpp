// The notes editor: the 4 x 40 notes of one recording in a text field with word
// wrap. Completing it writes the recording (record and notes) itself, with the
// same hold, re-read and comparison as the recording form.
#include "maintenance/notes_editor.h"

#include <cstring>
#include <string>
#include <string_view>

#include "catalogue/files.h"
#include "maintenance/form_session.h"
#include "maintenance/notes_text.h"
#include "maintenance/procedures.h"
#include "platform/keys.h"
#include "screen/description.h"
#include "screen/facility.h"
#include "catalogue/globals.h"
#include "catalogue/records.h"
#include "store/file.h"

namespace vox {
namespace maintenance {

namespace {
constexpr uint8_t kNotesAttr = 0x0B;        // light cyan on black
constexpr uint8_t kNotesEditAttr = 0x09;    // light blue on black, while edited
enum Field { kFirstStop = 1, kNotes = 2, kLastStop = 3, kConfirm = 4 };
}  // namespace

void MemoField::Draw(screen::Facility& f, int field, const std::string& text, uint8_t attr) {
  const int row = f.RowOf(field), col = f.ColOf(field);
  for (int r = 0; r < MemoText::kRows; ++r)
    f.PutText(row + r, col, std::string_view(text).substr(r * MemoText::kCols, MemoText::kCols),
              attr);
}

void MemoField::Display(screen::Facility& f, int field) {
  shown_.assign(ALB.NOTES, kAlbNotesLen);
  Draw(f, field, shown_, kNotesAttr);
}

void MemoField::Update(screen::Facility&, int) {
  if (shown_.size() == kAlbNotesLen) std::memcpy(ALB.NOTES, shown_.data(), kAlbNotesLen);
}

screen::Completion MemoField::Edit(screen::Facility& f, int field) {
  const int row = f.RowOf(field), col = f.ColOf(field);
  // Leaving the field: what it shows is drawn in its own colour, the cursor hidden.
  auto leave = [&](screen::Completion how) {
    Draw(f, field, shown_, kNotesAttr);
    f.HideCursor();
    return how;
  };
  text_.Start(std::string_view(ALB.NOTES, kAlbNotesLen));
  for (;;) {
    shown_ = text_.text();
    Draw(f, field, shown_, kNotesEditAttr);
    f.SetCursor(row + text_.row() - 1, col + text_.col() - 1);
    ShowNotice(f, true);
    const int key = f.ReadFieldKey();
    ShowNotice(f, false);
    // An alert key ends the step; the text stays shown but is not stored.
    if (f.IsAlert(key)) return leave(screen::Completion::Alert);
    bool insert = f.InsertMode();
    const MemoText::Result res = text_.Key(key, insert);
    if (insert != f.InsertMode()) f.SetInsertMode(insert);
    if (res.beep) f.Beep();
    if (res.outcome == MemoText::Outcome::Forward) {
      std::memcpy(ALB.NOTES, text_.text().data(), kAlbNotesLen);
      shown_ = text_.text();
      return leave(screen::Completion::Forward);
    }
    if (res.outcome == MemoText::Outcome::Backward) {  // the changes are dropped
      shown_.assign(ALB.NOTES, kAlbNotesLen);
      return leave(screen::Completion::Backward);
    }
  }
}

void MemoField::ShowNotice(screen::Facility& f, bool on) {
  if (notice_.empty()) return;
  const screen::Rect w = f.WindowRect();
  const int row = w.row + w.rows - 2;  // the bottom edge of the frame
  // The edge is drawn again, then the message centred on it.
  f.PutText(row, w.col, "\xC8" + std::string(w.cols - 4, '\xCD') + "\xBC", 0x0E);
  if (!on) {
    notice_.clear();
    return;
  }
  const std::string text = " " + notice_ + " ";
  f.PutText(row, w.col + (w.cols - 2 - static_cast<int>(text.size())) / 2, text, 0x4F);
}

MemoField& NotesField() {
  static MemoField field;
  return field;
}

namespace {

using namespace screen;

// Fixed at row 7, column 14: absolute row r is relative row r - 6, column c is c - 13.
ScreenDesc Build() {
  ScreenDesc d;
  d.window.rows = 13;
  d.window.cols = 55;
  d.window.row = 7;
  d.window.col = 14;
  d.window.fill = 0x1E;  // yellow on blue
  d.window.help = "MEMO_H";

  auto& e = d.elements;
  e.push_back(Area(13, 1, 1, 2, 0x1E, AreaKind::Transparent));  // row 19, columns 14-15
  e.push_back(Area(13, 3, 1, 51, 0x08, AreaKind::Shadow));      // row 19, columns 16-66
  e.push_back(Area(2, 54, 12, 2, 0x08, AreaKind::Shadow));      // rows 8-19, columns 67-68
  e.push_back(Area(1, 54, 1, 2, 0x1E, AreaKind::Transparent));  // row 7, columns 67-68

  const std::string side = "\xBA" + std::string(51, '\0') + "\xBA";
  const std::string halves = "\xDE" + std::string(49, '\0') + "\xDD";
  e.push_back(Text(1, 1, "\xC9" + std::string(51, '\xCD') + "\xBB", 0x0E));   // row 7
  e.push_back(Text(2, 1, side, 0x0E));                                        // row 8
  e.push_back(Text(3, 1, "\xC7" + std::string(51, '\xC4') + "\xB6", 0x0E));   // row 9
  e.push_back(Repeated(Text(4, 1, side, 0x0E), 8));                           // rows 10-17
  e.push_back(Text(12, 1, "\xC8" + std::string(51, '\xCD') + "\xBC", 0x0E));  // row 18
  e.push_back(Text(2, 2, halves, 0x01));
  e.push_back(Repeated(Text(4, 2, halves, 0x01), 8));

  e.push_back(Text(2, 16, "Enter Notes On Recording", 0x1E));  // row 8, column 29
  e.push_back(Text(4, 22, "Enter Notes:", 0x1E));              // row 10, column 35

  auto stop = [](int row, int col, bool pause) {
    Element s = pause ? PauseField(row, col) : PassField(row, col);
    s.attr = 0x1E;
    s.select_attr = 0x61;
    return s;
  };
  e.push_back(stop(4, 34, false));  // 1: first stop, row 10 column 47
  Element notes = TextField(6, 8, MemoText::kRows, MemoText::kCols, kNotesAttr, kNotesEditAttr,
                            &NotesField());  // 2: row 12, column 21, word wrap on
  e.push_back(notes);
  e.push_back(stop(6, 48, false));  // 3: last stop, row 12 column 61
  e.push_back(stop(6, 48, true));   // 4: confirmation stop
  return d;
}

}  // namespace

const ScreenDesc& MemoScreen() {
  static const ScreenDesc desc = Build();
  return desc;
}

}  // namespace maintenance

void MEMO_FIELD() {
  using namespace maintenance;
  auto& f = screen::SF();
  FormSession own(ACTION);
  FormSession* form = CurrentForm();
  FormSession& s = form ? *form : own;
  screen::Facility::Scope scope(f);
  NotesField().Notice("");  // none left over from an editor that ended early
  f.OpenScreen(MemoScreen());
  f.HideCursor();
  // Within the form the comparison is against the form's copies: entries the
  // user completed on the form are not another station's change.
  if (!form) own.TakeCopies();
  f.DisplayFields();
  if (!form && s.mode == kModeChange) own.record_number = catalogue::AlbFile().Pointer();

  for (;;) {
    SetMessage(std::string_view(MESSAGE, sizeof MESSAGE));  // shown only in a conflict
    f.Alert();
    f.Alert(key::kCtrlEnter);
    f.Alert(key::kCtrlEsc);
    f.InputStep();
    const int key = f.LastKey();
    if (key == key::kCtrlEsc) return;
    const std::string_view message = ModeMessage(s);
    if (!message.empty()) SetMessage(message);

    int last = f.LastField();
    if (key == key::kCtrlEnter) {
      f.UpdateVariables();
      last = kConfirm;
    }
    for (int n = f.LastField(); n <= last; ++n) {
      if (n == kFirstStop) {
        if (key == key::kEsc) return;
        if (s.mode == kModeDelete) f.SelectField(kConfirm);
      } else if (n == kLastStop) {
        const SaveResult saved = SaveSession(f, s, kNotes, kConfirm);
        if (saved == SaveResult::kWritten) return;
        if (saved == SaveResult::kChangedElsewhere) {
          // The user must see why the text they typed made way for the stored
          // notes: the message stands in the frame until the next key.
          std::string text(MESSAGE, sizeof MESSAGE);
          text.erase(text.find_last_not_of(' ') + 1);
          text.erase(0, text.find_first_not_of(' '));
          NotesField().Notice(text);
          // The form shows the stored recording too.
          if (form) s.reshow = true;
        }
        break;
      } else if (n == kConfirm) {
        if (key == key::kEnter || key == key::kCtrlEnter) f.SelectField(kLastStop);
        else f.Beep();
      }
    }
  }
}

}  // namespace vox
