#include "maintenance/form_session.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "catalogue/files.h"
#include "catalogue/globals.h"
#include "screen/dialogs.h"
#include "store/file.h"
#include "catalogue/control.h"

namespace vox::maintenance {

namespace {

FormSession* g_current = nullptr;

// The smallest recording number above both 'after' and the stored control
// value that no stored recording has (catalogue::NextFreeNumber); 0 when none is
// left. Reads the file through the shared buffers and puts them back as they were.
int32_t NextFreeNumber(int32_t after) {
  AlbBuffer keep = ALB;
  const catalogue::TakenNumbers taken = catalogue::StoredNumbers(catalogue::AlbFile());
  int32_t stored_ctl = CTL.TAPE_NUM;
  catalogue::CtlFile().Get(1);
  if (store::ErrorCode() == 0) stored_ctl = CTL.TAPE_NUM;
  ALB = keep;
  return catalogue::NextFreeNumber(taken, after, stored_ctl);
}

// After recording 'number' was added: the stored control value is raised to it,
// never lowered (catalogue::RaiseControl). CTL then holds the stored value.
void RaiseControl(int32_t number) { catalogue::RaiseControl(catalogue::CtlFile(), CTL.TAPE_NUM, number); }

// Writes the buffers by mode (add, put, delete); returns the error code.
int WriteByMode(int mode) {
  auto& alb = catalogue::AlbFile();
  switch (mode) {
    case kModeAdd: {
      // The control record is raised while the recording file is still locked,
      // so that no copy of the catalogue holds the recording without it.
      alb.Add([] { RaiseControl(ALB.TAPE_NUM); });
      break;
    }
    case kModeChange: alb.Put(); break;
    case kModeDelete: alb.Delete(); break;
    default: return 0;
  }
  return store::ErrorCode();
}

// A write that failed with a returned code: shown in the stop window (Esc there
// ends the program). The caller then stays open with the user's entries; the
// error becomes its message; a hold left by a failed put is released; an add
// whose number was taken meanwhile moves on to the next free number, so that
// completing again stores the recording.
void AfterFailedWrite(screen::Facility& f, FormSession& s, int mode) {
  const int code = store::ErrorCode();
  const std::string text = store::ErrorText();
  screen::Stop(f, text);
  if (mode == kModeChange) catalogue::AlbFile().Release();
  if (mode == kModeAdd && code == store::kDuplicateKey) {
    const int32_t n = NextFreeNumber(ALB.TAPE_NUM);
    s.no_number = n == 0;
    ALB.TAPE_NUM = static_cast<int16_t>(n);
  }
  SetMessage(text);
}

}  // namespace

FormSession::FormSession(int action)
    : mode(action >= kModeAdd && action <= kModeDelete ? action : kModeNone), entry_mode(action) {}

void FormSession::TakeCopies() {
  std::memcpy(saved_record, ALB.record(), kAlbRecordLen);
  std::memcpy(saved_notes, ALB.NOTES, kAlbNotesLen);
}

void FormSession::RestoreCopies() const {
  std::memcpy(ALB.record(), saved_record, kAlbRecordLen);
  std::memcpy(ALB.NOTES, saved_notes, kAlbNotesLen);
}

bool FormSession::BuffersMatchCopies() const {
  return std::memcmp(saved_record, ALB.record(), kAlbRecordLen) == 0 &&
         std::memcmp(saved_notes, ALB.NOTES, kAlbNotesLen) == 0;
}

FormSession* CurrentForm() { return g_current; }

FormSessionScope::FormSessionScope(FormSession& s) : previous_(g_current) { g_current = &s; }
FormSessionScope::~FormSessionScope() { g_current = previous_; }

void SetMessage(std::string_view message) {
  const std::string copy(message);  // 'message' may be MESSAGE itself
  std::string_view text = copy;
  size_t b = text.find_first_not_of(' ');
  text = b == std::string_view::npos ? std::string_view{} : text.substr(b);
  size_t e = text.find_last_not_of(' ');
  text = e == std::string_view::npos ? std::string_view{} : text.substr(0, e + 1);
  text = text.substr(0, sizeof MESSAGE);
  const size_t lead = std::min((31 - text.size()) / 2, sizeof MESSAGE - text.size());
  std::memset(MESSAGE, ' ', sizeof MESSAGE);
  if (!text.empty()) std::memcpy(MESSAGE + lead, text.data(), text.size());
}

std::string_view ModeMessage(const FormSession& s) {
  switch (s.mode) {
    case kModeAdd: return s.no_number ? kMsgNoNumbers : kMsgAdded;
    case kModeChange: return kMsgChanged;
    case kModeDelete: return kMsgDelete;
    default: return {};
  }
}

SaveResult SaveSession(screen::Facility& f, FormSession& s, int entry_field, int confirm_field) {
  auto& alb = catalogue::AlbFile();
  if (s.mode == kModeAdd && s.no_number) {
    SetMessage(kMsgNoNumbers);
    f.SelectField(entry_field);
    f.Beep();
    return SaveResult::kRefused;
  }
  if (s.mode == kModeChange) {
    uint8_t entries[kAlbRecordLen];
    std::memcpy(entries, ALB.record(), kAlbRecordLen);
    alb.Hold();
    alb.Get(s.record_number);
    if (store::ErrorCode() == store::kRecordNotFound) {
      alb.Release();  // drop the hold that the failed read left armed
      s.mode = kModeAdd;  // deleted at another station: stored again
      if (!s.wrote) ACTION = kModeAdd;
    } else if (!s.BuffersMatchCopies()) {
      SetMessage(kMsgChangedElsewhere);
      f.SelectField(entry_field);
      f.Beep();
      alb.Release();
      s.TakeCopies();
      f.DisplayFields();
      return SaveResult::kChangedElsewhere;
    } else {
      std::memcpy(ALB.record(), entries, kAlbRecordLen);  // unchanged elsewhere: the entries stand
    }
    f.UpdateVariables();  // the user's entries replace the values just read
  }
  const int mode = s.mode;
  if (WriteByMode(mode) != 0) {
    AfterFailedWrite(f, s, mode);
    f.SelectField(mode == kModeDelete ? confirm_field : entry_field);
    return SaveResult::kRefused;
  }
  if (mode == kModeDelete) {
    s.mode = kModeNone;
    s.wrote = true;
  } else if (mode != kModeNone) {
    // From now on the session changes the recording as it was just written.
    s.mode = kModeChange;
    s.record_number = alb.Pointer();
    s.TakeCopies();
    s.wrote = true;
  }
  ACTION = 0;
  return SaveResult::kWritten;
}

}  // namespace vox::maintenance
