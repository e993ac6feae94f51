// What the recording form and the notes editor share while one form is open:
// the mode, the record being changed, the copies of the recording as last known
// to be stored, and the save that checks them for another station's change.
#pragma once

#include <cstdint>
#include <string_view>

#include "screen/facility.h"
#include "catalogue/records.h"
#include "catalogue/control.h"
#include "catalogue/globals.h"

namespace vox::maintenance {

// The form's modes are the requests it is opened with (catalogue/globals.h).
inline constexpr int kModeNone = catalogue::kNoRequest;  // nothing (left) to write: deleted
inline constexpr int kModeAdd = catalogue::kAdd;
inline constexpr int kModeChange = catalogue::kChange;
inline constexpr int kModeDelete = catalogue::kDelete;

inline constexpr int32_t kMaxRecordingNumber = catalogue::kMaxRecordingNumber;

inline constexpr std::string_view kMsgAdded = "Record will be Added";
inline constexpr std::string_view kMsgChanged = "Record will be Changed";
inline constexpr std::string_view kMsgDelete = "Press Enter to Delete";
inline constexpr std::string_view kMsgChangedElsewhere = "CHANGED BY ANOTHER STATION";
inline constexpr std::string_view kMsgNoNumbers = "NO RECORDING NUMBERS LEFT";

struct FormSession {
  explicit FormSession(int action);  // a form opened with this ACTION

  int mode = kModeNone;           // what completing the form or the notes will do
  int entry_mode = kModeNone;     // ACTION when the form opened (restored when it is left)
  int32_t record_number = 0;      // change: the record being changed
  bool no_number = false;         // add: no recording number left to hand out
  bool wrote = false;             // a write succeeded: the list is told (ACTION 0)
  bool reshow = false;            // the notes editor loaded the stored recording
  uint8_t saved_record[kAlbRecordLen];
  char saved_notes[kAlbNotesLen];

  void TakeCopies();                // copies of the buffers as they are now
  void RestoreCopies() const;       // the copies back into the buffers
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

// What completing the form or the notes editor came to.
enum class SaveResult {
  kWritten,           // written by the session's mode (or nothing to write); ACTION is 0
  kRefused,           // not written: no number left, or the write failed (stop window shown)
  kChangedElsewhere,  // another station changed the recording: its stored values are shown
};

// Completing the form or the notes editor: writes the buffers by the session's
// mode. A change first holds and re-reads the stored recording: one deleted
// meanwhile is added again; one that differs from the session's copies is not
// written: the copies and the screen's fields then take the stored values.
// Otherwise the user's entries (the record as it was before the read, then
// every field's shown value) replace what was read. Unless written, MESSAGE
// says why and input goes back to 'entry_field' ('confirm_field' after a failed
// delete). Once written, the session goes on as a change of the recording just
// written (nothing after a delete), and ACTION is 0.
SaveResult SaveSession(screen::Facility& f, FormSession& s, int entry_field, int confirm_field);

}  // namespace vox::maintenance
