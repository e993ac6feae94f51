#include "catalogue/control.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "catalogue/files.h"
#include "catalogue/records.h"

namespace vox::catalogue {

using store::DataFile;
using store::ErrorCode;

int32_t NextFreeNumber(const TakenNumbers& taken, int32_t after, int32_t control) {
  for (int32_t n = std::max<int32_t>({after, control, 0}) + 1; n <= kMaxRecordingNumber; ++n)
    if (!taken.test(size_t(n))) return n;
  return 0;
}

TakenNumbers StoredNumbers(DataFile& alb) {
  TakenNumbers taken;
  std::vector<uint8_t> rec(size_t(alb.decl().record_len()));
  alb.SetOrder(kNumKey);
  while (!alb.Eof()) {
    alb.Next();
    if (ErrorCode() != 0) break;
    int16_t n;
    std::memcpy(&n, alb.RecordBuffer(), sizeof n);  // ALB:TAPE_NUM comes first
    if (n > 0) taken.set(size_t(n));
  }
  return taken;
}

void RaiseControl(DataFile& ctl, int32_t& value, int32_t number) {
  ctl.Hold();
  ctl.Get(1);
  if (ErrorCode() == 0) {
    if (value < number) {
      value = number;
      ctl.Put();
    } else {
      ctl.Release();
    }
  } else {
    ctl.Release();
    value = number;
    ctl.Add();
  }
}

namespace {

// The highest ALB:TAPE_NUM stored in the recording file of the folder (0 when
// there is none, or when the file cannot be opened).
int32_t HighestStored(const std::string& dir, store::Env* env) {
  int32_t highest = 0;
  std::vector<uint8_t> rec(size_t(AlbDecl().record_len()));
  std::vector<char> notes(size_t(AlbDecl().notes_len));
  DataFile alb(AlbDecl(), rec.data(), notes.data(), dir, env);
  alb.Open();
  if (ErrorCode() != 0) return 0;
  alb.SetOrder(kNumKey);
  while (!alb.Eof()) {
    alb.Next();
    if (ErrorCode() != 0) break;
    int16_t n;
    std::memcpy(&n, rec.data(), 2);
    highest = std::max<int32_t>(highest, n);
  }
  alb.Close();
  return highest;
}

}  // namespace

void EnsureControlRecord(DataFile& ctl) {
  if (!ctl.is_open()) return;
  const int32_t highest = HighestStored(ctl.dir(), ctl.env());
  std::vector<uint8_t> one(size_t(ctl.decl().record_len()), 0);
  std::memcpy(one.data(), &highest, std::min<size_t>(4, one.size()));
  if (ctl.EnsureRecordOne(one.data())) return;  // leaves the error code 0
  // Record 1 is there. A station that died between storing a recording and
  // raising the control record after it left the record below that number:
  // raised now, through a file of its own so that ctl's buffer is untouched.
  CtlBuffer c{};
  DataFile own(ctl.decl(), c.record(), nullptr, ctl.dir(), ctl.env());
  own.Open();
  if (ErrorCode() == 0) {
    own.Get(1);
    if (ErrorCode() == 0 && c.TAPE_NUM < highest) {
      own.Release();
      RaiseControl(own, c.TAPE_NUM, highest);
    }
  }
  own.Close();  // leaves the error code 0
}

void EnsureControlRecord() {
  EnsureControlRecord(CtlFile());
}

}  // namespace vox::catalogue
