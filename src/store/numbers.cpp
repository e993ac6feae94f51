/*
 * Chooses recording numbers and records them. StoredNumbers fills a bitset by walking the
 * recording file in key order. NextFreeNumber scans that bitset upward from the larger of after,
 * control and zero. RaiseControl then carries the number handed out into the control record, under
 * a hold.
 */
#include "store/numbers.h"

#include <algorithm>
#include <cstring>

namespace vox::store {

int32_t NextFreeNumber(const TakenNumbers& taken, int32_t after, int32_t control) {
  // For example, with after 5, control 9 and 10 and 11 taken, the scan starts at 10 and returns
  // 12.
  for (int32_t n = std::max<int32_t>({after, control, 0}) + 1; n <= kMaxRecordingNumber; ++n)
    if (!taken.test(size_t(n))) return n;
  return 0;
}

TakenNumbers StoredNumbers(DataFile& alb) {
  constexpr int kNumKey = 1;  // ALB:NUM_KEY, the first key of the recording file
  TakenNumbers taken;
  std::vector<uint8_t> rec(size_t(alb.decl().record_len()));
  alb.SetOrder(kNumKey);
  while (!alb.Eof()) {
    alb.Next();
    if (ErrorCode() != 0) break;
    int16_t n;
    std::memcpy(&n, alb.RecordBuffer(), sizeof n);  // ALB:TAPE_NUM comes first
    // Zero and negative stored numbers are skipped, so they never reach the bitset.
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

}  // namespace vox::store
