/*
 * Holds the recording form's shared session state: FormSessionScope makes a session current for
 * its lifetime and then restores the previous one, and TakeCopies with BuffersMatchCopies snapshot
 * ALB's record and notes to tell whether they were edited. SetMessage centres text in MESSAGE.
 * NextFreeNumber and RaiseControl keep new recording numbers above the control record's value, and
 * WriteByMode with AfterFailedWrite write ALB by mode and recover from a failed write.
 */
#include "maintenance/alb_form_session.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <string>

#include "shell/globals.h"
#include "store/file.h"

namespace vox::maintenance {

namespace {
// The session of the innermost live FormSessionScope; null outside any scope.
FormSession* g_current = nullptr;
constexpr int kNumKey = 1;  // ALB:NUM_KEY, the first key of the recording file
}  // namespace

void FormSession::TakeCopies() {
  std::memcpy(saved_record, ALB.record(), kAlbRecordLen);
  std::memcpy(saved_notes, ALB.NOTES, kAlbNotesLen);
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
  // Centres the text within 31 columns: a 5-character text gets (31-5)/2 = 13 leading blanks. The
  // cap keeps any text that passes 31 columns inside MESSAGE.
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

int32_t NextFreeNumber(int32_t after) {
  // ALB is saved here and restored below because the scan reads every recording through it.
  AlbBuffer keep = ALB;
  auto& alb = store::AlbFile();
  std::bitset<kMaxRecordingNumber + 1> taken;
  alb.SetOrder(kNumKey);
  while (!alb.Eof()) {
    alb.Next();
    if (store::ErrorCode() != 0) break;
    if (ALB.TAPE_NUM > 0) taken.set(ALB.TAPE_NUM);
  }
  // Numbers up to the control value were handed out already (perhaps to
  // recordings deleted since): they are not offered again.
  int32_t stored_ctl = CTL.TAPE_NUM;
  store::CtlFile().Get(1);
  if (store::ErrorCode() == 0) stored_ctl = CTL.TAPE_NUM;
  ALB = keep;
  // The search starts one past the largest of after, the control value and zero. A result of 0
  // means no number up to kMaxRecordingNumber is free.
  for (int32_t n = std::max<int32_t>({after, stored_ctl, 0}) + 1; n <= kMaxRecordingNumber; ++n)
    if (!taken.test(n)) return n;
  return 0;
}

void RaiseControl(int32_t number) {
  auto& ctl = store::CtlFile();
  // The control record is held before it is read, so the comparison and the raise happen together.
  // It is released when no write follows.
  ctl.Hold();
  ctl.Get(1);
  if (store::ErrorCode() == 0) {
    if (CTL.TAPE_NUM < number) {
      CTL.TAPE_NUM = number;
      ctl.Put();
    } else {
      ctl.Release();
    }
  } else {
    // The control record is missing: it is made now, as record 1 of the empty file.
    ctl.Release();
    CTL.TAPE_NUM = number;
    ctl.Add();
  }
}

int WriteByMode(int mode) {
  auto& alb = store::AlbFile();
  switch (mode) {
    case kModeAdd: alb.Add(); break;
    case kModeChange: alb.Put(); break;
    case kModeDelete: alb.Delete(); break;
    default: return 0;
  }
  return store::ErrorCode();
}

void AfterFailedWrite(screen::Facility& f, FormSession& s, int mode) {
  const int code = store::ErrorCode();
  const std::string text = store::ErrorText();
  f.Stop(text);
  if (mode == kModeChange) store::AlbFile().Release();
  // When an add hits a duplicate key, the next free number after the current one is offered.
  // no_number is set when none is left.
  if (mode == kModeAdd && code == store::kDuplicateKey) {
    const int32_t n = NextFreeNumber(ALB.TAPE_NUM);
    s.no_number = n == 0;
    ALB.TAPE_NUM = static_cast<int16_t>(n);
  }
  SetMessage(text);
}

}  // namespace vox::maintenance
