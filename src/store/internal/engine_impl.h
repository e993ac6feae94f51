// The file engine's private declarations, shared by its source files
// (store/*.cpp); the layout of the files is in format.h. The engine holds three
// parts, each a class in a header of its own: the block cache (block_cache.h),
// the journal (journal.h) and the file lock with the network-folder mode
// (file_lock.h). The parts get the files they work on and the hooks they call,
// never the engine; what ties them together (which header the cache belongs to,
// what a commit writes in which order, what recovery follows a long wait) is
// the engine's.
//
// Invariants of a file set, and what each operation may assume:
//  1. Every change of the files is made under the file lock (the byte-range lock
//     on the journal's lock byte); so is every read on a network file system.
//     Stations serialise on it; a dead station's lock is dropped by the system.
//  2. A change reaches the files only after its journal entry (all its images,
//     the data file's header last, checksummed) is durable. So after a crash the
//     files hold each operation whole or not at all once the journal is replayed.
//  3. While an operation's images are being applied the data file's header on disk
//     carries kBusy; the header image written last clears it. An operation that
//     finds kBusy first replays the journal (completing a dead station's change)
//     and may then assume the files hold whole operations only.
//  4. The journal's entries since the last checkpoint belong to one generation
//     (salt); the header names the generation and where its next entry goes
//     (jend). Entries of another generation, or past jend, are never replayed; a
//     damaged chain stops the replay before it writes anything.
//  5. While the keys are rebuilt the header carries kKeysInvalid: the check does
//     not judge keys so marked, and the next operation to take the lock finishes
//     the rebuild before anything else.
//  6. Blocks kept in the cache are the files' content only while the data file's
//     header is the one they were read under (its seq changes with every change);
//     any other header empties the cache. Reads without the lock trust the cache
//     only when the folder shares one page cache between stations.
//  7. A hold on a record is a lock on the data file's byte kHoldBase + number,
//     kept until the record is released: another station's hold of the record
//     waits on it.
//  8. The data file's length covers every record up to hdr.high; deleted records
//     form the free list from hdr.free_head; hdr.live counts the rest, and each
//     key file has one entry per live record.
//
// Who keeps which: FileLock takes and gives up the lock of 1 (and, on a network
// folder, makes the files agree with the server under it); the engine takes it
// around every operation (Locked). Journal makes an entry durable before
// Append returns and parses, scans and chains the generations of 4; the
// engine's Commit keeps the order of 2 and 3 (busy header, entry, images,
// header) and its ReplayAll and LoadState act on 3 and 5. BlockCache keeps the
// header and gen of 6; the engine's LoadState decides when another header
// empties it. The engine keeps 7 (holds, whose waits go through FileLock's
// WaitStep) and 8 (records, free list, keys).
//
// One implementation driven by a FileDecl.
//
// Every operation that writes, holds or finds its state changed takes the file
// lock (a byte-range lock on the journal file), reads the data file's header
// afresh, completes an operation that a dead station left half applied, and then
// reads or writes. Writes gather in an operation's pending list, go to the journal
// as one checksummed entry made durable with one fdatasync, and are then applied to
// the files, the header last. Blocks read are kept between operations only while
// the header is unchanged, so every operation sees the other stations' changes as
// soon as they are complete. On a local file system, reads without a hold (end of
// file, next, get) first look at the header without the lock and are served from
// the kept blocks when it is unchanged (see "reading without the file lock").
// On a network file system every operation takes the lock and reads the data
// file's header from the server (one request): the blocks kept are used only
// while it is unchanged (see "network file systems" in file_lock.h), and each
// file written is flushed before the unlock. A pass of reads in order is served
// there in chunks, each one locked operation (see "passes on a network folder").
// At every lock the files open are checked to be still the set's files, long
// enough for their header (see CheckInPlace).
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "platform/env.h"
#include "platform/exit.h"
#include "store/file.h"
#include "store/internal/base.h"
#include "store/internal/block_cache.h"
#include "store/internal/file_lock.h"
#include "store/internal/format.h"
#include "store/internal/journal.h"
#include "store/internal/pending.h"
#include "store/hooks.h"

namespace vox::store {

struct DataFile::Impl {
  const FileDecl& decl;
  uint8_t* rec;
  char* notes;
  std::string dir;
  Env* env;

  int rlen, nlen, nkeys;
  uint32_t slot_size;
  std::vector<int> field_off;
  std::vector<uint32_t> key_len;  // entry length of each key (encoded key + 4)

  std::unique_ptr<EnvFile> dat, mem, jnl;
  std::vector<std::unique_ptr<EnvFile>> keys;
  bool open = false;

  // The parts. Each sees the files as the engine opens and closes them: the
  // journal and the data file by reference, the others by id through File.
  // The journal's entries and generations (invariants 2 and 4).
  Journal journal{jnl, decl.data_name, KeyId(static_cast<int>(decl.keys.size())),
                  decl.notes_len != 0};
  // The file lock, with a network folder's extra locks and flushes (invariant 1).
  FileLock file_lock{env, jnl, dat, [this](int id) { return File(id); },
                     KeyId(static_cast<int>(decl.keys.size())), decl.data_name, dir};
  // Blocks read, kept while the data file's header is unchanged (invariant 6).
  BlockCache cache{[this](int id) { return File(id); }};

  fmt::DatHeader hdr{};   // as on disk
  fmt::DatHeader work{};  // as the operation leaves it
  PendingWrites pending;

  // Reads without the file lock (see FastRead): allowed when the folder's file
  // system gives every station one page cache; the header is then read with one
  // pread (never through a mapping: another process may truncate the file, and a
  // mapping past the file's end raises SIGBUS).
  bool unlocked_reads = false;

  // Which file each open file of the set is (by file id, then the journal), as
  // found at the open; unknown (ENOSYS) entries are not checked.
  std::vector<std::optional<platform::FileId>> opened_as;

  // Passes on a network folder. Next and Eof, one after another in one order,
  // form a pass. On a network folder the pass is read in chunks: an operation
  // of the pass that needs a block not kept takes the lock, checks the header
  // (reading it from the server), and reads ahead what the next
  // kNetReadAheadRecords records need in large reads (a chunk); the pass's
  // following reads are served from the kept blocks without the lock while
  // they last, for at most kLeaseMs. Every chunk is thus one locked operation
  // that saw a consistent state, and a pass that starts after another
  // station's change has finished sees it (the lease begins only at a locked
  // operation of the pass). Anything else (SetOrder, any other operation, the
  // end of the file) ends the lease. lease_gen: the cache generation the lease
  // belongs to (0: none); lease_until: when it runs out (NowMs).
  uint64_t lease_gen = 0;
  int64_t lease_until = 0;
  static constexpr uint32_t kNetReadAheadRecords = 4096;
  static constexpr int64_t kLeaseMs = 1000;
  void GrantLease() {
    if (!file_lock.network()) return;
    lease_gen = cache.gen();
    lease_until = env->NowMs() + kLeaseMs;
  }

  int32_t current = 0;
  int order = 0;
  int32_t pos_rec = 0;  // record order: last record read
  Bytes pos_entry;      // key order: last entry read (empty: before the first)
  // Key order: where pos_entry lies in the key's leaf chain, valid under at_gen.
  uint64_t at_gen = 0;
  uint32_t at_leaf = 0, at_idx = 0;
  bool hold_armed = false;
  int32_t held = 0;

  // What follows the position, valid under its gen until the position moves: an
  // end-of-file test finds it and the loop's next reads it without searching again.
  struct Ahead {
    uint64_t gen = 0;
    bool found = false;
    int32_t rn = 0;
    Bytes entry;
    uint32_t leaf = 0, idx = 0;
  } ahead;

  void Moved() { ahead.gen = 0; }

  // Under the lock: what follows the position, searched for unless known.
  bool FindAhead();

  // The parts hold references into the engine: it is never copied.
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  Impl(const FileDecl& d, uint8_t* r, char* n, std::string dr, Env* e)
      : decl(d), rec(r), notes(n), dir(std::move(dr)), env(e ? e : DefaultEnv()) {
    rlen = d.record_len();
    nlen = d.notes_len;
    nkeys = static_cast<int>(d.keys.size());
    slot_size = 8 + static_cast<uint32_t>(rlen);
    int off = 0;
    for (const auto& f : d.fields) {
      field_off.push_back(off);
      off += f.width;
    }
    for (const auto& k : d.keys) {
      uint32_t n = 4;
      for (int c : k.components) n += static_cast<uint32_t>(d.fields[c].width);
      key_len.push_back(n);
    }
  }

  std::string Path(const std::string& name) const { return dir + "/" + name; }
  std::string DatPath() const { return Path(decl.data_name); }
  std::string MemPath() const { return Path(Companion(decl.data_name, "MEM")); }
  std::string JnlPath() const { return Path(Companion(decl.data_name, "JNL")); }
  std::string KeyPath(int k) const { return Path(KeyFileName(decl.data_name, k + 1)); }

  EnvFile* File(int id);

  // Why nothing may be written to the set (ProveLocks); empty when writing is safe.
  std::string no_writes;
  // On a network or FUSE folder, unless the user trusts its locks: proves that
  // they keep two holders apart, and where they do not, says so once and sets
  // no_writes. Needs the journal open.
  void ProveLocks();
  // Throws the report of no_writes when it is set: every write passes here.
  void RefuseUnsafeWrite() const;

  // Every write to a file goes through here, so that a network folder's files
  // can be flushed before the lock is given up.
  void WriteFile(int id, uint64_t off, const void* src, size_t n);
  int FileCount() const { return KeyId(nkeys); }

  // ---- error report -------------------------------------------------------

  [[noreturn]] void Fatal(const char* text, const StoreError& e);

  template <class F>
  void Run(const char* text, F&& f) {
    try {
      f();
    } catch (const StoreError& e) {
      Fatal(text, e);
    }
  }

  // ---- reading and writing through the block cache --------------------------

  // Reads as the operation sees the files: with its pending writes.
  bool Read(int id, uint64_t off, size_t n, uint8_t* dst);

  void Write(int id, uint64_t off, Bytes data);

  // ---- header, commit, replay (commit.cpp) ----------------------------------

  void ReadHeader();
  // What a damaged entry of an interrupted operation (Journal::DamagedInterrupted,
  // for header h) may have cost, naming the records it was changing; empty when
  // there is none.
  std::string InterruptedDamage(const fmt::DatHeader& h);
  // The header's layout fields (bytes 8 to 23) disagreed with the declaration
  // while the file showed it is of this declaration (LayoutShown): they were
  // taken from the declaration, and the next change writes them.
  bool layout_mended = false;
  // A repair also takes the records' word for the layout (LayoutShown).
  bool repairing = false;
  // Whether the data file is of this declaration although its header's layout
  // fields say otherwise: its self-description is the declaration's, or, in a
  // repair, every record's status byte lies where the declaration's layout puts
  // one.
  bool LayoutShown();

  void WriteHeaderDirect(const fmt::DatHeader& h) { WriteFile(kDatId, 0, &h, sizeof h); }

  // Which file is shorter than header h says, when the writes of plan are made;
  // empty when none. Key files that are short set *keys_short. Reads the key
  // headers through the pending writes, which the caller sets to plan.
  std::string ShortFile(const std::vector<Pending>& plan, const fmt::DatHeader& h, bool* keys_short);

  // Replays every entry since the checkpoint. At open: the machine may have lost
  // power since then, taking writes that were applied but not yet on disk. After
  // a station died while applying an operation (the header shows busy): its entry,
  // when whole, completes it; without one the operation never happened. An
  // entry's images are the latest state of its regions at its time, so replaying
  // in order ends in the current state. The older entries' images are not that
  // state, so while they are written the header shows busy and keeps its latest
  // value; the last entry's header image comes last and clears the mark. A station
  // that dies part way so leaves a busy header, and the next operation replays
  // again. A damaged journal, or a file shorter than the replay leaves it, stops
  // the replay before it writes anything: replaying only part of the chain could
  // put older images over newer ones. With keys_short given, short key files
  // set it (and nothing is written) instead of stopping. True when it wrote
  // the entries.
  bool ReplayAll(bool* keys_short = nullptr);

  void RecoverInterrupted() { ReplayAll(); }

  // Makes every applied write durable and starts a new journal generation.
  uint64_t Checkpoint();

  // After the replay at open on a network folder: a checkpoint, and a header
  // that names the new generation with a new sequence, so that the next open
  // has nothing to replay (else every open rewrites every entry since the last
  // checkpoint, a request per image) and every other station sees a change and
  // reads the journal's new generation afresh. A local folder's open keeps the
  // files' bytes as they are (its replay rewrites the same bytes, cheaply).
  void CheckpointAfterReplay();

  // What a commit journals of the pending writes: each whole, except a key page
  // that the files hold whole, of which only the runs of bytes that differ go (an
  // insertion into a leaf moves the entries after it, not the whole page; the
  // files still get the page whole). Replaying the runs in order gives the same
  // bytes as replaying whole pages: a byte that no run covers is the one the
  // files held before the commit, which an earlier entry since the last
  // checkpoint wrote (and the replay writes again) or which that checkpoint made
  // durable, so a power loss cannot take it. Records, notes and headers always go
  // whole, so a salvage that applies later entries alone never mixes two versions
  // of one record; the key files it rebuilds.
  std::vector<Pending> JournalImages();

  void Commit();

  // ---- locking --------------------------------------------------------------

  using WaitState = FileLock::WaitState;

  // Takes the file lock and loads the file's state. A lock holder that is alive
  // cannot be told from a slow one, and breaking its lock would let two stations
  // write at once, so recovery waits for the lock like any operation (the system
  // drops the lock of a station that dies) and then rebuilds the keys under it.
  void LockFile();

  // Under the lock, before anything is read or written: each file open is still
  // the file of its name in the folder (not removed, renamed or replaced, for
  // example by a new set made after VOXMERIL.DAT was removed), and the data and
  // notes files hold what the header counts. A file replaced is fatal: nothing
  // more is written through it, so nothing reaches the new set. A file cut short
  // is made whole from the journal when the journal holds what is missing (as
  // after a power loss), else fatal. Local folders ask the system by name at
  // every lock; a network folder's client answers from its attribute cache.
  void CheckInPlace();
  // Notes which file each open file is (opened_as), right after the open.
  void NoteIdentities();

  // Takes the file lock alone (the state is not loaded).
  void LockOnly(WaitState& w) { file_lock.Lock(w, !cache.valid()); }

  struct Unlocker {
    Impl& im;
    ~Unlocker() { im.UnlockFile(); }
  };

  void UnlockFile() { file_lock.Unlock(); }

  struct Locked {
    Impl& im;
    explicit Locked(Impl& i) : im(i) { im.LockFile(); }
    ~Locked() {
      im.pending.clear();
      im.UnlockFile();
    }
  };

  // The cache is kept only while the whole header is as it was: a header that a
  // crash left torn differs somewhere even when its sequence does not. On a
  // network folder a changed header also refreshes the other files.
  void LoadState();

  // Recovery after the wait limit, under the file lock: hold marks of dead
  // stations were dropped with their processes; the keys are rebuilt from the
  // records.
  void FinishRecovery();

  bool HeldElsewhere(int32_t rn);

  void DropHold();

  // Release, put and delete act on the current record: without an open file
  // and a current record they return code 33.
  bool NoCurrent() {
    if (open && current != 0) return false;
    g_code = kRecordNotAvailable;
    return true;
  }

  // Under the lock, before put or delete: the current record must still be
  // live and not held by another station, else code 33.
  bool CurrentWritable() {
    if (Live(current) && !HeldElsewhere(current)) return true;
    g_code = kRecordNotAvailable;
    return false;
  }

  // ---- records --------------------------------------------------------------

  uint64_t SlotOff(int32_t rn) const { return fmt::kSlotBase + uint64_t(rn - 1) * slot_size; }
  uint64_t NotesOff(int32_t rn) const { return fmt::kNotesBase + uint64_t(rn - 1) * uint64_t(nlen); }

  Bytes ReadSlot(int32_t rn);

  bool Live(int32_t rn) { return rn >= 1 && uint32_t(rn) <= work.high && ReadSlot(rn)[0] == fmt::kLive; }

  void LoadBuffers(int32_t rn);

  void WriteSlot(int32_t rn, uint8_t status, uint32_t next, const uint8_t* record);

  void WriteNotes(int32_t rn, const char* src);

  // ---- keys -----------------------------------------------------------------

  // The key's bytes: text with a-z folded to A-Z, numbers with the sign bit
  // flipped, big-endian; so unsigned byte order is the key's order. Then the
  // record number, which orders records with equal keys.
  Bytes Entry(int k, const uint8_t* record, int32_t rn) const;

  static int32_t EntryRecord(const Bytes& e);

  class Tree;

  // Whether another record than `self` has the key value of `record` in unique key k.
  bool Duplicate(int k, const uint8_t* record, int32_t self);
  // True when another stored record has one of the record's unique keys.
  bool UniqueKeyTaken(const uint8_t* record);
  // Under the lock: stores a new record (the free list's first slot, or one
  // past the highest) with its notes (null: blank) and its key entries, as
  // pending writes of the operation; returns its record number.
  int32_t StoreNew(const uint8_t* record, const char* notes);

  void RebuildLocked();

  // The integrity check (check.cpp): opens what is not open without creating
  // anything, reads the files as the next open's replay would leave them (its
  // writes held as pending) and writes nothing. CheckLocked compares records,
  // notes, the free list and the usable keys, visiting each live record.
  using RecordVisitor = std::function<void(int32_t rn, const uint8_t* record)>;
  std::vector<std::string> CheckFiles(const RecordVisitor& each);
  std::vector<std::string> CheckLocked(const std::vector<bool>& usable, const RecordVisitor& each);

  // The repair (repair.cpp): salvages a damaged file set, returns what it did.
  std::vector<std::string> RepairFiles();

  // ---- open and create ------------------------------------------------------

  void CloseFiles();

  int OpenFiles(bool create_keys);

  int DoOpen();

  void WriteNew(const std::string& path, const Bytes& content);

  Bytes EmptyKeyFile(int k) const;

  // Creates the files when the data file is missing. The data file is written
  // under a temporary name and renamed last, so a crash leaves either no data file
  // (create again) or a complete set. A data file that another station created
  // meanwhile is kept. Files kept aside are told of after the unlock.
  void DoCreate();
  // The create itself, under the file lock; returns the lines that tell of the
  // files kept aside (none: nothing was).
  std::vector<std::string> CreateUnderLock();

  // Under the file lock, before a create: the other files of the set that hold
  // something (more than an interrupted create leaves) are kept under the name
  // NAME.kept-N and written to VOXMERIL.DMP; returns the lines that say so.
  std::vector<std::string> KeepAside();

  // The self-description: each field as name (24 bytes), type, position, width;
  // each key as name, duplicates flag, component count and components.
  void WriteDescription(uint8_t* p, size_t room) const;

  // The header of an empty data file of this declaration: magic, layout, no
  // records, the journal's next entry at its start.
  fmt::DatHeader NewHeader() const;

  void EnsureOpen(const char* text);

  // ---- reading in order -----------------------------------------------------

  // The record that follows the position in the current order; in key order also
  // where its entry lies.
  bool FindNext(int32_t* rn, Bytes* entry, uint32_t* leaf, uint32_t* idx);

  // ---- reading without the file lock ---------------------------------------
  //
  // Eof, Next and Get without an armed hold are served from the block cache when
  // the data file's header, read without the lock, is exactly the header the cache
  // belongs to and shows no operation in progress. That is sound because every
  // change goes through the header: a writer marks it busy before its first write
  // to any file and writes the new header (a new sequence) last, under the file
  // lock. So an unchanged header means that no change has completed since the
  // cache was filled, and the cache holds the latest complete state; a change under
  // way either has not touched the header yet (it is then not complete, and this
  // read comes before it) or shows as busy or different. A header read torn by a
  // concurrent write can only look different. Only the header is read without the
  // lock, never a block, so no half-written block can be seen. Anything else (a
  // changed or busy header, a block not in the cache, an armed hold, a file system
  // whose clients cache on their own) takes the locked path, which also reads
  // ahead the blocks that the following reads will need.
  //
  // The header is read through the data file's view (EnvFile::View: a shared
  // mapping of its first page) where the system gives one, so that a check costs
  // a memory read instead of a system call. That sees exactly what a pread would:
  // on a folder with one page cache both read the one page that every station's
  // pwrite changes in place, and a writer's header write has returned before its
  // operation is complete, so an operation that starts after another station's
  // change completed reads that change's header either way (the view is read
  // through volatile loads, afresh at each operation). A read that overlaps a
  // header write may be torn, which can only make it differ. The view never
  // raises SIGBUS: a data file that another process cut short reads as zeros,
  // which differ, and the locked path reports the short file.

  // pass: the read continues a pass (Next or Eof after Next or Eof), which a
  // lease serves on a network folder.
  bool HeaderUnchanged(bool pass = false);

  // A leaf page of key k from the cache, when it is there and looks like a leaf.
  const uint8_t* CachedLeaf(int k, uint32_t pg) const;

  // Finds what follows the position from the cache alone, as `ahead`.
  bool AheadCached();

  // Loads record rn into the buffers from the cache; false (buffers untouched)
  // when a block is missing or the record is not live.
  bool LoadCached(int32_t rn);

  // The n bytes at off of file id in one cached block; null when they are not
  // all in one block of the cache.
  const uint8_t* CachedBytes(int id, uint64_t off, size_t n) const;
  const uint8_t* CachedSlot(int32_t rn) const {
    return CachedBytes(kDatId, SlotOff(rn), slot_size);
  }

  // On a read from the cache in key order: prefetches the slot and notes of the
  // entry kPrefetchAhead places after the one just read, when in the same leaf.
  static constexpr uint32_t kPrefetchAhead = 4;
  void Prefetch() const;
  Bytes scratch;

  // How many records the locked path reads ahead for the unlocked reads after it
  // (on a network folder kNetReadAheadRecords).
  static constexpr uint32_t kReadAheadRecords = 512;

  // Under the lock: the blocks that the reads in the current order from record rn
  // on (in key order: from entry idx of leaf page `leaf` on) will want, so that
  // they can be served without the lock.
  void ReadAheadFrom(int32_t rn, uint32_t leaf, uint32_t idx);

  // Eof, Next and Get without the lock; false when the locked path must serve.
  bool FastEnd(bool* more);

  bool FastRead(bool by_number, int32_t number);

  // The position moves to `ahead`, the record just read.
  void Advance();

  void DoRead(bool by_number, int32_t number);
};

}  // namespace vox::store
