// What the recording form and the notes editor share while one form is open:
// the mode, the record being changed, and the copies of the recording as last
// known to be stored, against which a save detects another station's change.
#pragma once

#include <cstdint>
#include <string_view>

#include "screen/facility.h"
#include "store/buffers.h"

namespace vox::maintenance {

inline constexpr int kModeNone = 0;  // nothing (left) to write: the recording was deleted
inline constexpr int kModeAdd = 1;
inline constexpr int kModeChange = 2;
inline constexpr int kModeDelete = 3;

// Highest recording number: the stored number is a signed 16-bit integer.
inline constexpr int32_t kMaxRecordingNumber = 32767;

inline constexpr std::string_view kMsgAdded = "Record will be Added";
inline constexpr std::string_view kMsgChanged = "Record will be Changed";
inline constexpr std::string_view kMsgDelete = "Press Enter to Delete";
inline constexpr std::string_view kMsgChangedElsewhere = "CHANGED BY ANOTHER STATION";
inline constexpr std::string_view kMsgNoNumbers = "NO RECORDING NUMBERS LEFT";

struct FormSession {
  int mode = kModeNone;           // what completing the form or the notes will do
  int entry_mode = kModeNone;     // ACTION when the form opened (restored when it is left)
  int32_t record_number = 0;      // change: the record being changed
  bool no_number = false;         // add: no recording number left to hand out
  bool wrote = false;             // a write succeeded: the list is told (ACTION 0)
  bool reshow = false;            // the notes editor loaded the stored recording
  uint8_t saved_record[kAlbRecordLen];
  char saved_notes[kAlbNotesLen];

  void TakeCopies();               // copies of the buffers as they are now
  bool BuffersMatchCopies() const;  // all 78 + 160 bytes
};

// The session of the open recording form, or null (the notes editor then keeps
// a session of its own).
FormSession* CurrentForm();

class FormSessionScope {
 public:
  explicit FormSessionScope(FormSession& s);
  ~FormSessionScope();
  FormSessionScope(const FormSessionScope&) = delete;
  FormSessionScope& operator=(const FormSessionScope&) = delete;

 private:
  FormSession* previous_;
};

// MESSAGE := text centred in 30 characters: trimmed, preceded by (31 - length)
// div 2 blanks, blank-padded.
void SetMessage(std::string_view text);
// The message for a mode; empty for kModeNone.
std::string_view ModeMessage(const FormSession& s);

// The smallest recording number above both 'after' and the stored control value
// that no stored recording has; 0 when none is left up to 32767. Reads the file
// through the shared buffers and puts them back as they were.
int32_t NextFreeNumber(int32_t after);

// After recording 'number' was added: the stored control value is raised to it
// (never lowered), read and written under a hold on the control record so that
// two stations cannot interleave. CTL then holds the stored value.
void RaiseControl(int32_t number);

// Writes the buffers by mode (add, put, delete); returns the error code.
int WriteByMode(int mode);

// A write that failed with a returned code: shown in the stop window (Esc there
// ends the program). The caller then stays open with the user's entries; the
// error becomes its message; a hold left by a failed put is released; an add
// whose number was taken meanwhile moves on to the next free number, so that
// completing again stores the recording.
void AfterFailedWrite(screen::Facility& f, FormSession& s, int mode);

}  // namespace vox::maintenance
