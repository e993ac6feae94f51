#include "catalogue/control.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "catalogue/files.h"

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

void EnsureControlRecord(DataFile& ctl) {
  if (!ctl.is_open()) return;
  // The usual case, asked first: the record is there, and the recording file
  // need not be read at all.
  if (ctl.HasRecord(1)) return;
  int32_t highest = 0;
  {
    std::vector<uint8_t> rec(size_t(AlbDecl().record_len()));
    std::vector<char> notes(size_t(AlbDecl().notes_len));
    DataFile alb(AlbDecl(), rec.data(), notes.data(), ctl.dir(), ctl.env());
    alb.Open();
    if (ErrorCode() == 0) {
      alb.SetOrder(kNumKey);  // the last entry is the highest number
      while (!alb.Eof()) {
        alb.Next();
        if (ErrorCode() != 0) break;
        int16_t n;
        std::memcpy(&n, rec.data(), 2);
        highest = std::max<int32_t>(highest, n);
      }
      alb.Close();
    }
  }
  std::vector<uint8_t> one(size_t(ctl.decl().record_len()), 0);
  std::memcpy(one.data(), &highest, std::min<size_t>(4, one.size()));
  ctl.EnsureRecordOne(one.data());  // leaves the error code 0
}

void EnsureControlRecord() {
  EnsureControlRecord(CtlFile());
}

}  // namespace vox::catalogue
