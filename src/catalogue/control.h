// The control record rule, in one place: the control file's record 1 holds the
// recording number handed out last. It is made at start-up when missing (from
// the highest number stored), a new recording takes the next free number above
// it, and an add raises it, never lowers it. So it is never below a stored
// number (else the next add would offer a number in use); a station that dies
// between the two leaves it below, which the next start raises. The recording form
// and voxtool's import go by these rules; voxtool's check and repair test them.
#pragma once

#include <bitset>
#include <cstdint>

#include "store/file.h"

namespace vox::catalogue {

// Highest recording number: the stored number is a signed 16-bit integer.
inline constexpr int32_t kMaxRecordingNumber = 32767;

using TakenNumbers = std::bitset<kMaxRecordingNumber + 1>;

// The smallest recording number above both `after` and `control` (the stored
// control value: numbers up to it were handed out already, perhaps to
// recordings deleted since) that is not taken; 0 when none is left up to 32767.
int32_t NextFreeNumber(const TakenNumbers& taken, int32_t after, int32_t control);

// The recording numbers stored in a recording file, read in ALB:NUM_KEY order
// through the file's own buffers (which are left holding the last record read).
TakenNumbers StoredNumbers(store::DataFile& alb);

// After recording `number` was added: the stored control value is raised to it
// (never lowered), read and written under a hold on the control record so that
// two stations cannot interleave. `value` is the control file's buffer field
// CTL:TAPE_NUM, which then holds the stored value. A missing control record is
// made now, as record 1 of the empty file.
void RaiseControl(store::DataFile& ctl, int32_t& value, int32_t number);

// Start-up, after opening both files: makes sure the control file holds its
// record 1 and that it is not below the highest ALB:TAPE_NUM stored in the
// recording file of the same folder: written with that number when missing (0
// when there is none), raised to it when below. A recording stored by a station
// that died before it raised the control record is thus made good by the next
// start (or import). CTL is untouched; the error code is 0 afterwards.
void EnsureControlRecord();
void EnsureControlRecord(store::DataFile& ctl);

}  // namespace vox::catalogue
