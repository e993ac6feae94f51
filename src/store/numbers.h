// Recording numbers: how a new recording's number is chosen and how the control
// record follows the numbers handed out. The recording form and voxtool's import
// both go by these rules.
#pragma once

#include <bitset>
#include <cstdint>

#include "store/file.h"

namespace vox::store {

// Highest recording number: the stored number is a signed 16-bit integer.
inline constexpr int32_t kMaxRecordingNumber = 32767;

using TakenNumbers = std::bitset<kMaxRecordingNumber + 1>;

// The smallest recording number above both `after` and `control` (the stored
// control value: numbers up to it were handed out already, perhaps to
// recordings deleted since) that is not taken; 0 when none is left up to 32767.
int32_t NextFreeNumber(const TakenNumbers& taken, int32_t after, int32_t control);

// The recording numbers stored in a recording file, read in ALB:NUM_KEY order
// through the file's own buffers (which are left holding the last record read).
TakenNumbers StoredNumbers(DataFile& alb);

// After recording `number` was added: the stored control value is raised to it
// (never lowered), read and written under a hold on the control record so that
// two stations cannot interleave. `value` is the control file's buffer field
// CTL:TAPE_NUM, which then holds the stored value. A missing control record is
// made now, as record 1 of the empty file.
void RaiseControl(DataFile& ctl, int32_t& value, int32_t number);

}  // namespace vox::store
