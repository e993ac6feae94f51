// The catalogue's record layouts and their buffers: the recording (with its
// notes) and the control record, global as all procedures share them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace vox {

static_assert(std::endian::native == std::endian::little,
              "records are stored in the machine's byte order, which must be little-endian");

#pragma pack(push, 1)
// The recording file's record (78 bytes) followed by its notes block (160 bytes).
// Text fields are blank-padded without terminator.
struct AlbBuffer {
  int16_t TAPE_NUM;     // recording number
  char REC_TYPE[1];     // "R", "T", "C" or "V"
  char GROUP_NAME[30];  // artist
  char ALBUM_NAME[30];  // recording name
  char ORDER_NUM[12];   // club order number
  int16_t YEAR_RELEA;   // year of release
  char REORDER[1];      // "N" or "Y"
  char NOTES[160];      // 4 lines of 40

  uint8_t* record() { return reinterpret_cast<uint8_t*>(this); }
  const uint8_t* record() const { return reinterpret_cast<const uint8_t*>(this); }
};

// The control file's record: the recording number handed out last.
struct CtlBuffer {
  int32_t TAPE_NUM;
  uint8_t* record() { return reinterpret_cast<uint8_t*>(this); }
  const uint8_t* record() const { return reinterpret_cast<const uint8_t*>(this); }
};
#pragma pack(pop)

inline constexpr int kAlbRecordLen = 78;
inline constexpr int kAlbNotesLen = 160;
static_assert(sizeof(AlbBuffer) == kAlbRecordLen + kAlbNotesLen);
static_assert(offsetof(AlbBuffer, NOTES) == kAlbRecordLen);

extern AlbBuffer ALB;
extern CtlBuffer CTL;

}  // namespace vox
