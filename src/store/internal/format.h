// On-disk layout of the file engine (internal to the store).
//
// Data file (e.g. VOXMERIL.DAT):
//   0..63      DatHeader: lengths, record count (high), free-list head, live count,
//              flags, change sequence, journal position
//   64..4095   self-description: field names, types, positions, widths; key names,
//              attributes and components
//   4096..     slots of 8 + record_len bytes, record number n at 4096 + (n-1)*slot:
//              status byte (1 live, 2 deleted), 3 spare, next free record (u32), record
// Notes file (.MEM): 4096-byte header, then notes_len bytes per record number.
// Key files (.K01..): 4096-byte pages of a B+tree; page 0 holds KeyHeader. An entry
//   is the encoded key followed by the record number (big-endian), so entries are
//   unique and byte order (memcmp) is the key's order.
// Journal (.JNL): 4096-byte header with a salt, then redo entries: the after-images
//   of every region an operation writes, checksummed; one fdatasync per operation.
//   The files themselves are written after the entry is safe; the data file's header
//   is written last, so a header whose busy flag is set marks an operation that may
//   be half applied, and the entry after the header's journal position completes it.
#pragma once

#include <cstdint>
#include <cstring>

namespace vox::store::fmt {

inline constexpr uint32_t kPage = 4096;
inline constexpr uint64_t kSlotBase = 4096;
inline constexpr uint64_t kNotesBase = 4096;
inline constexpr uint64_t kJournalStart = 4096;
inline constexpr uint64_t kJournalSize = 1u << 20;  // checkpoint when an entry would pass it
// The journal file is made this long and grows by kJournalGrow at a time (zeros
// written and made durable with the entry) up to what the entries need; it is
// never shrunk, so that once it has its working size a commit's fdatasync
// overwrites allocated blocks of an unchanged length: data only, no change of
// the file system's own records (which on ext4 would also flush other files'
// newly allocated data).
inline constexpr uint64_t kJournalInitial = 64u << 10;
inline constexpr uint64_t kJournalGrow = 64u << 10;
// Byte-range locks: the file lock on a byte of the journal file; a record's hold
// mark on the data file at kHoldBase + record number. Both lie far past any data.
inline constexpr uint64_t kFileLockByte = uint64_t{1} << 40;
// The way in to the file lock, also on the journal: a station takes it before the
// file lock and gives it up once it has that, so the one that just gave the file
// lock up queues behind those already waiting instead of taking it straight back.
inline constexpr uint64_t kGateByte = kFileLockByte + 1;
// A byte of the journal that the start-up proof of a network folder's locks
// takes (the engine's ProveLocks); no operation waits for it.
inline constexpr uint64_t kProbeByte = kFileLockByte + 2;
inline constexpr uint64_t kHoldBase = uint64_t{1} << 40;

inline constexpr uint8_t kLive = 1;
inline constexpr uint8_t kDeleted = 2;

inline constexpr uint32_t kBusy = 1;         // an operation is being applied
inline constexpr uint32_t kKeysInvalid = 2;  // keys are being rebuilt

struct DatHeader {
  char magic[8];
  uint32_t record_len;
  uint32_t notes_len;
  uint32_t nkeys;
  uint32_t slot_size;
  uint32_t high;       // highest record number ever allocated
  uint32_t free_head;  // newest deleted record, 0 when none
  uint32_t live;       // records in use
  uint32_t flags;
  uint64_t seq;   // bumped by every change
  uint64_t salt;  // journal generation the position refers to
  uint64_t jend;  // where the next journal entry goes
};
static_assert(sizeof(DatHeader) == 64);

struct KeyHeader {
  char magic[8];
  uint32_t entry_len;
  uint32_t root;
  uint32_t npages;
  uint32_t count;
  uint8_t spare[40];
};
static_assert(sizeof(KeyHeader) == 64);

struct NotesHeader {
  char magic[8];
  uint32_t notes_len;
  uint8_t spare[52];
};
static_assert(sizeof(NotesHeader) == 64);

struct JournalHeader {
  char magic[8];
  uint64_t salt;
};

struct EntryHeader {
  uint32_t magic;
  uint32_t nwrites;
  uint64_t salt;
  uint64_t seq;
  uint32_t total_len;  // header, writes and the trailing checksum
  uint32_t spare;
};
static_assert(sizeof(EntryHeader) == 32);

struct WriteHeader {
  uint8_t file;
  uint8_t spare[3];
  uint32_t len;
  uint64_t off;
};
static_assert(sizeof(WriteHeader) == 16);

inline constexpr char kDatMagic[8] = {'V', 'O', 'X', 'D', 'A', 'T', '1', 0};
inline constexpr char kKeyMagic[8] = {'V', 'O', 'X', 'K', 'E', 'Y', '1', 0};
inline constexpr char kMemMagic[8] = {'V', 'O', 'X', 'M', 'E', 'M', '1', 0};
inline constexpr char kJnlMagic[8] = {'V', 'O', 'X', 'J', 'N', 'L', '1', 0};
inline constexpr uint32_t kEntryMagic = 0x4C4E4A56;  // "VJNL"

// Checksum of a journal entry: strong enough to tell a torn or stale entry.
inline uint64_t Hash64(const uint8_t* p, size_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xff51afd7ed558ccdull);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h ^= w;
    h *= 0x100000001b3ull;
    h ^= h >> 29;
  }
  for (; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

}  // namespace vox::store::fmt
