// The notes editor's text field and screen.
#pragma once

#include <string>

#include "maintenance/notes_text.h"
#include "screen/description.h"
#include "screen/facility.h"

namespace vox::maintenance {

// The 4 x 40 text field bound to ALB.NOTES: edits a working copy with the keys
// of MemoText and stores it into the notes buffer when completed forward.
class MemoField : public screen::CustomField {
 public:
  screen::Completion Edit(screen::Facility& f, int field) override;
  void Update(screen::Facility& f, int field) override;  // the shown text into ALB.NOTES
  void Display(screen::Facility& f, int field) override;  // ALB.NOTES shown
  // A message shown in the window's bottom frame until the next key is read
  // (the window has no message line of its own).
  void Notice(std::string text) { notice_ = std::move(text); }

 private:
  void ShowNotice(screen::Facility& f, bool on);
  static void Draw(screen::Facility& f, int field, const std::string& text, uint8_t attr);
  MemoText text_;
  std::string shown_;
  std::string notice_;
};

MemoField& NotesField();
const screen::ScreenDesc& MemoScreen();

}  // namespace vox::maintenance
