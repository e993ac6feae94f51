// The file engine: one implementation driven by a FileDecl. Layout in format.h.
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
// On a network file system every file of the set is locked with the journal and
// flushed before the unlock, and no block is kept between operations (see
// "network file systems").
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <unordered_map>

#include "platform/env.h"
#include "platform/exit.h"
#include "store/file.h"
#include "store/format.h"
#include "store/hooks.h"

namespace vox::store {

using Bytes = std::vector<uint8_t>;
using namespace fmt;

namespace {

int g_code = 0;
int g_wait_limit = 0;
bool g_recovered = false;  // after one recovery the limit no longer applies

// A failure inside an operation: the code for the report's "ERROR CODE:" line and
// the errno for its "DOS ERROR :" line. Damage found in a file uses EUCLEAN.
struct StoreError {
  int code;
  int err;
  const char* text = nullptr;  // replaces the operation's text when set
};

[[noreturn]] void Damaged(int code) { throw StoreError{code, EUCLEAN}; }

void Check(int rc, int code = 0) {
  if (rc != 0) throw StoreError{code, rc};
}

uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint16_t Get16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

int OpenCode(int err) {
  switch (err) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY: return kAccessDenied;
    case ENOMEM: return kInsufficientMemory;
    default: return -1;
  }
}

std::string KeyFileName(const std::string& data_name, int index) {
  static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string base = data_name.substr(0, data_name.rfind('.'));
  return base + ".K" + digits[(index / 36) % 36] + digits[index % 36];
}

std::string Companion(const std::string& data_name, const char* ext) {
  return data_name.substr(0, data_name.rfind('.')) + "." + ext;
}

}  // namespace

int ErrorCode() { return g_code; }
const char* ErrorText() { return CodeText(g_code); }
void SetLockWaitLimit(int seconds) { g_wait_limit = seconds; }

struct DataFile::Impl {
  struct Pending {
    int file;
    uint64_t off;
    Bytes data;
  };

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
  bool locked = false;

  // Network file systems (decided once per open, see LockCompanions): the other
  // files locked with the journal, and the files written under the lock.
  bool network = false;
  std::vector<EnvFile*> companions;
  std::vector<char> dirty;

  DatHeader hdr{};   // as on disk
  DatHeader work{};  // as the operation leaves it
  std::vector<Pending> pending;

  std::unordered_map<uint64_t, Bytes> cache;  // (file << 40 | block) -> block
  size_t cache_bytes = 0;
  // The header the cached blocks belong to: they are the files' content while the
  // data file's header is unchanged. gen counts the changes of that header as this
  // station sees them; positions noted under an older gen are void.
  DatHeader cache_hdr{};
  bool cache_valid = false;
  uint64_t gen = 1;

  // Reads without the file lock (see FastRead): allowed when the folder's file
  // system gives every station one page cache; the header is then watched through
  // a shared mapping (or read with one pread when the file cannot be mapped).
  bool unlocked_reads = false;
  const volatile uint8_t* live_hdr = nullptr;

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

  // The header of the cache changes: this station's own write (the cache was
  // patched) or another station's (the cache was cleared first).
  void SetCacheHeader(const DatHeader& h) {
    cache_hdr = h;
    cache_valid = true;
    ++gen;
  }

  void InvalidateCache() {
    ClearCache();
    cache_valid = false;
    ++gen;
  }

  // Under the lock: what follows the position, searched for unless known.
  bool FindAhead() {
    if (ahead.gen != gen) {
      ahead.found = FindNext(&ahead.rn, &ahead.entry, &ahead.leaf, &ahead.idx);
      ahead.gen = gen;
    }
    return ahead.found;
  }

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

  EnvFile* File(int id) {
    if (id == 0) return dat.get();
    if (id == 1) return mem.get();
    size_t k = static_cast<size_t>(id - 2);
    return k < keys.size() ? keys[k].get() : nullptr;
  }

  // Every write to a file goes through here, so that a network folder's files
  // can be flushed before the lock is given up.
  void WriteFile(int id, uint64_t off, const void* src, size_t n) {
    Check(File(id)->Write(off, src, n));
    if (network) {
      if (dirty.size() <= size_t(id)) dirty.resize(size_t(id) + 1, 0);
      dirty[size_t(id)] = 1;
    }
  }
  int FileCount() const { return 2 + nkeys; }

  // ---- error report -------------------------------------------------------

  [[noreturn]] void Fatal(const char* text, const StoreError& e) {
    UnlockFile();
    pending.clear();
    InvalidateCache();
    g_code = e.code;
    const char* what = e.text ? e.text : text;
    std::vector<std::string> report = {
        "VOXMERIL - File Error - " + decl.data_name,
        what,
        "ERROR CODE: " + std::to_string(e.code) + " " + CodeText(e.code),
        "DOS ERROR : " + std::to_string(e.err) + " " + std::strerror(e.err),
    };
    {
      std::ofstream dump(Path("VOXMERIL.DMP"), std::ios::app);
      for (const auto& line : report) dump << line << "\r\n";
      dump << "\r\n";
    }
    if (GetHooks().fatal) GetHooks().fatal(report);
    throw ProgramExit{1};
  }

  template <class F>
  void Run(const char* text, F&& f) {
    try {
      f();
    } catch (const StoreError& e) {
      Fatal(text, e);
    }
  }

  // ---- reading and writing through the block cache --------------------------

  void ClearCache() {
    cache.clear();
    index.clear();
    cache_bytes = 0;
  }

  // The cache's blocks by file and block number, for the lookups of the reads
  // without the lock (a vector index instead of a hash and two indirections).
  // Only the first kIndexed blocks of a file are indexed.
  struct BlockRef {
    const uint8_t* p = nullptr;
    size_t n = 0;
  };
  static constexpr uint64_t kIndexed = uint64_t{1} << 16;  // 256 MiB
  std::vector<std::vector<BlockRef>> index;

  void Index(int id, uint64_t b, const Bytes* blk) {
    if (b >= kIndexed) return;
    if (index.size() <= size_t(id)) index.resize(size_t(id) + 1);
    auto& ix = index[size_t(id)];
    if (ix.size() <= b) ix.resize(std::max<size_t>(size_t(b) + 1, ix.size() * 2));
    ix[b] = blk ? BlockRef{blk->data(), blk->size()} : BlockRef{};
  }

  const Bytes& Insert(int id, uint64_t b, Bytes blk) {
    cache_bytes += kPage;
    const Bytes& in = cache.insert_or_assign((uint64_t(id) << 40) | b, std::move(blk)).first->second;
    Index(id, b, &in);
    return in;
  }

  const Bytes& Block(int id, uint64_t b) {
    uint64_t key = (uint64_t(id) << 40) | b;
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    if (cache_bytes > (64u << 20)) ClearCache();
    Bytes blk(kPage);
    size_t got = 0;
    Check(File(id)->Read(b * kPage, blk.data(), kPage, &got));
    blk.resize(got);
    return Insert(id, b, std::move(blk));
  }

  // Reads n bytes at off as the files hold them (no pending writes); false when
  // the file ends first.
  bool ReadRaw(int id, uint64_t off, size_t n, uint8_t* dst) {
    while (n > 0) {
      uint64_t b = off / kPage;
      size_t in = static_cast<size_t>(off % kPage);
      size_t take = std::min<size_t>(n, kPage - in);
      const Bytes& blk = Block(id, b);
      if (blk.size() < in + take) return false;
      std::memcpy(dst, blk.data() + in, take);
      dst += take;
      off += take;
      n -= take;
    }
    return true;
  }

  // Reads as the operation sees the files: with its pending writes.
  bool Read(int id, uint64_t off, size_t n, uint8_t* dst) {
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
      if (it->file != id || it->off + it->data.size() <= off || off + n <= it->off) continue;
      if (it->off <= off && off + n <= it->off + it->data.size()) {
        std::memcpy(dst, it->data.data() + (off - it->off), n);
        return true;
      }
      break;
    }
    bool ok = ReadRaw(id, off, n, dst);
    bool patched = false;
    for (const auto& p : pending) {
      if (p.file != id || p.off + p.data.size() <= off || off + n <= p.off) continue;
      uint64_t lo = std::max(off, p.off), hi = std::min(off + n, p.off + p.data.size());
      std::memcpy(dst + (lo - off), p.data.data() + (lo - p.off), hi - lo);
      patched = true;
    }
    return ok || patched;
  }

  void Write(int id, uint64_t off, Bytes data) {
    for (auto& p : pending) {
      if (p.file == id && p.off == off && p.data.size() == data.size()) {
        p.data = std::move(data);
        return;
      }
    }
    pending.push_back({id, off, std::move(data)});
  }

  void PatchCache(int id, uint64_t off, const uint8_t* src, size_t n) {
    for (uint64_t b = off / kPage; b * kPage < off + n; ++b) {
      auto it = cache.find((uint64_t(id) << 40) | b);
      if (it == cache.end()) continue;
      uint64_t lo = std::max(off, b * kPage), hi = std::min(off + n, (b + 1) * kPage);
      size_t in = static_cast<size_t>(lo - b * kPage);
      if (in > it->second.size()) {
        cache.erase(it);
        Index(id, b, nullptr);
        continue;
      }
      if (it->second.size() < in + (hi - lo)) {
        it->second.resize(in + (hi - lo));
        Index(id, b, &it->second);
      }
      std::memcpy(it->second.data() + in, src + (lo - off), hi - lo);
    }
  }

  // ---- header, journal, recovery -------------------------------------------

  void ReadHeader() {
    DatHeader h;
    size_t got = 0;
    Check(dat->Read(0, &h, sizeof h, &got));
    if (got != sizeof h || std::memcmp(h.magic, kDatMagic, 8) != 0) Damaged(kInvalidRecordDeclaration);
    if (h.record_len != uint32_t(rlen) || h.notes_len != uint32_t(nlen) || h.nkeys != uint32_t(nkeys) ||
        h.slot_size != slot_size)
      throw StoreError{kInvalidRecordDeclaration, 0};
    if (h.high > 0x7fffffffu || h.free_head > h.high || h.live > h.high) Damaged(kInvalidRecordDeclaration);
    hdr = h;
  }

  void WriteHeaderDirect(const DatHeader& h) { WriteFile(0, 0, &h, sizeof h); }

  uint64_t JournalSalt() {
    JournalHeader jh{};
    size_t got = 0;
    Check(jnl->Read(0, &jh, sizeof jh, &got));
    if (got != sizeof jh || std::memcmp(jh.magic, kJnlMagic, 8) != 0) return 0;
    return jh.salt;
  }

  // The entry at off, when it is whole, of this salt and (unless 0) this sequence.
  std::optional<Bytes> ReadEntry(uint64_t off, uint64_t salt, uint64_t seq) {
    EntryHeader eh;
    size_t got = 0;
    if (jnl->Read(off, &eh, sizeof eh, &got) != 0 || got != sizeof eh) return std::nullopt;
    if (eh.magic != kEntryMagic || eh.salt != salt || (seq != 0 && eh.seq != seq)) return std::nullopt;
    if (eh.total_len < sizeof eh + 8 || eh.total_len > kJournalSize) return std::nullopt;
    Bytes e(eh.total_len);
    if (jnl->Read(off, e.data(), e.size(), &got) != 0 || got != e.size()) return std::nullopt;
    uint64_t sum;
    std::memcpy(&sum, e.data() + e.size() - 8, 8);
    if (sum != Hash64(e.data(), e.size() - 8)) return std::nullopt;
    // The writes must fit the entry and name files that exist.
    size_t p = sizeof eh;
    for (uint32_t i = 0; i < eh.nwrites; ++i) {
      if (p + sizeof(WriteHeader) > e.size() - 8) return std::nullopt;
      WriteHeader wh;
      std::memcpy(&wh, e.data() + p, sizeof wh);
      p += sizeof wh;
      if (wh.file >= FileCount() || (wh.file == 1 && !mem) || wh.len > e.size() - 8 - p) return std::nullopt;
      p += (wh.len + 7) & ~size_t{7};
    }
    if (p != e.size() - 8) return std::nullopt;
    return e;
  }

  // Writes an entry's images: the data file's header (which a commit puts at
  // offset 0 of the data file) or all the others.
  void ApplyEntry(const Bytes& e, bool header) {
    EntryHeader eh;
    std::memcpy(&eh, e.data(), sizeof eh);
    size_t p = sizeof eh;
    for (uint32_t i = 0; i < eh.nwrites; ++i) {
      WriteHeader wh;
      std::memcpy(&wh, e.data() + p, sizeof wh);
      p += sizeof wh;
      if ((wh.file == 0 && wh.off == 0) == header) WriteFile(wh.file, wh.off, e.data() + p, wh.len);
      p += (wh.len + 7) & ~size_t{7};
    }
  }

  // Every whole entry of the journal's current generation, in order.
  std::vector<Bytes> Entries() {
    std::vector<Bytes> out;
    uint64_t salt = JournalSalt();
    if (salt == 0) return out;
    uint64_t at = kJournalStart, seq = 0;
    while (at < kJournalSize) {
      auto e = ReadEntry(at, salt, seq == 0 ? 0 : seq + 1);
      if (!e) break;
      EntryHeader eh;
      std::memcpy(&eh, e->data(), sizeof eh);
      seq = eh.seq;
      at += e->size();
      out.push_back(std::move(*e));
    }
    return out;
  }

  // Replays every entry since the checkpoint. At open: the machine may have lost
  // power since then, taking writes that were applied but not yet on disk. After
  // a station died while applying an operation (the header shows busy): its entry,
  // when whole, completes it; without one the operation never happened. An
  // entry's images are the latest state of its regions at its time, so replaying
  // in order ends in the current state. The older entries' images are not that
  // state, so while they are written the header shows busy and keeps its latest
  // value; the last entry's header image comes last and clears the mark. A station
  // that dies part way so leaves a busy header, and the next operation replays
  // again.
  void ReplayAll() {
    std::vector<Bytes> es = Entries();
    if (es.empty()) {
      if (hdr.flags & kBusy) {
        DatHeader h = hdr;
        h.flags &= ~kBusy;
        WriteHeaderDirect(h);
        hdr = h;
      }
      return;
    }
    DatHeader mark = hdr;
    mark.flags |= kBusy;
    WriteHeaderDirect(mark);
    for (const auto& e : es) ApplyEntry(e, false);
    ApplyEntry(es.back(), true);
    ClearCache();
    ReadHeader();
  }

  void RecoverInterrupted() { ReplayAll(); }

  // Makes every applied write durable and starts a new journal generation.
  uint64_t Checkpoint() {
    for (int id = 0; id < FileCount(); ++id)
      if (File(id)) Check(File(id)->Sync());
    JournalHeader jh{};
    std::memcpy(jh.magic, kJnlMagic, 8);
    jh.salt = std::max(JournalSalt(), hdr.salt) + 1;
    Check(jnl->Write(0, &jh, sizeof jh));
    Check(jnl->Sync());
    return jh.salt;
  }

  void Commit() {
    if (pending.empty()) return;
    uint64_t salt = JournalSalt();
    uint64_t at = (salt != hdr.salt || salt == 0) ? kJournalStart : hdr.jend;
    size_t size = sizeof(EntryHeader) + 8 + sizeof(WriteHeader) + sizeof(DatHeader);
    for (const auto& p : pending) size += sizeof(WriteHeader) + ((p.data.size() + 7) & ~size_t{7});
    if (size > kJournalSize - kJournalStart) throw StoreError{0, EFBIG};
    if (salt == 0 || at + size > kJournalSize) {
      salt = Checkpoint();
      at = kJournalStart;
    }
    DatHeader nh = work;
    nh.seq = hdr.seq + 1;
    nh.flags &= ~kBusy;
    nh.salt = salt;
    nh.jend = at + size;
    Bytes hb(sizeof nh);
    std::memcpy(hb.data(), &nh, sizeof nh);
    pending.push_back({0, 0, std::move(hb)});  // the header goes last

    Bytes e(size, 0);
    EntryHeader eh{kEntryMagic, static_cast<uint32_t>(pending.size()), salt, nh.seq,
                   static_cast<uint32_t>(size), 0};
    std::memcpy(e.data(), &eh, sizeof eh);
    size_t p = sizeof eh;
    for (const auto& w : pending) {
      WriteHeader wh{static_cast<uint8_t>(w.file), {}, static_cast<uint32_t>(w.data.size()), w.off};
      std::memcpy(e.data() + p, &wh, sizeof wh);
      p += sizeof wh;
      std::memcpy(e.data() + p, w.data.data(), w.data.size());
      p += (w.data.size() + 7) & ~size_t{7};
    }
    uint64_t sum = Hash64(e.data(), size - 8);
    std::memcpy(e.data() + size - 8, &sum, 8);

    DatHeader mark = hdr;
    mark.flags |= kBusy;
    WriteHeaderDirect(mark);
    Check(jnl->Write(at, e.data(), e.size()));
    Check(jnl->Sync());
    for (const auto& w : pending) {
      WriteFile(w.file, w.off, w.data.data(), w.data.size());
      PatchCache(w.file, w.off, w.data.data(), w.data.size());
    }
    pending.clear();
    hdr = nh;
    work = nh;
    SetCacheHeader(nh);
    FlushWritten();
  }

  // ---- locking --------------------------------------------------------------

  struct WaitState {
    int64_t start = -1, last = 0;
    int delay = 1;
    bool recovering = false;
  };

  // One wait step: sleeps (short at first, then a second at a time), calls the
  // waiting hook about once a second, and starts recovery after the limit.
  void WaitStep(WaitState& w) {
    int64_t now = env->NowMs();
    if (w.start < 0) {
      w.start = now;
      w.last = now;
    }
    env->SleepMs(w.delay);
    w.delay = std::min(w.delay * 2, 1000);
    now = env->NowMs();
    if (now - w.last >= 1000) {
      w.last = now;
      if (GetHooks().waiting) GetHooks().waiting();
    }
    if (g_wait_limit > 0 && !g_recovered && !w.recovering && now - w.start > int64_t(g_wait_limit) * 1000) {
      w.recovering = true;
      if (GetHooks().recovery) GetHooks().recovery(true, decl.data_name);
    }
  }

  // Takes the file lock and loads the file's state. A lock holder that is alive
  // cannot be told from a slow one, and breaking its lock would let two stations
  // write at once, so recovery waits for the lock like any operation (the system
  // drops the lock of a station that dies) and then rebuilds the keys under it.
  void LockFile() {
    WaitState w;
    LockOnly(w);
    LoadState();
    if (w.recovering) FinishRecovery();
  }

  void LockOnly(WaitState& w) {
    for (;;) {
      int rc = jnl->TryLock(kFileLockByte);
      if (rc == 0) break;
      if (rc != EAGAIN) throw StoreError{0, rc};
      WaitStep(w);
    }
    locked = true;
    if (network) LockCompanions(w);
  }

  // ---- network file systems -------------------------------------------------
  //
  // A network file system's client keeps its own cache of each file and makes it
  // agree with the server only at certain points: it revalidates a file's cached
  // pages when a byte-range lock on that file is taken, and writes a file's dirty
  // pages back to the server when a lock on that file is given up (NFS does both;
  // an SMB client without a lease reads and writes through). The file lock is on
  // the journal alone, so on such a folder every other file of the set is locked
  // too, on a byte of its own, for as long as the file lock is held: always after
  // the journal, which serialises the stations, so these locks never wait on one
  // another; and given up before it. Each file written under the lock is also
  // flushed with fdatasync before the unlock, so that the next station finds the
  // writes on the server whatever the client does at an unlock, and a write error
  // surfaces inside the operation instead of being lost with the unlock. And no
  // block is kept from one operation to the next: every operation reads through
  // the client's revalidated cache. None of this applies to a local folder, whose
  // one page cache all stations share.

  void LockCompanions(WaitState& w) {
    for (int id = 0; id < FileCount(); ++id) {
      EnvFile* f = File(id);
      if (!f) continue;
      for (;;) {
        int rc = f->TryLock(kCoherenceByte);
        if (rc == 0) break;
        if (rc != EAGAIN) throw StoreError{0, rc};
        WaitStep(w);
      }
      companions.push_back(f);
    }
  }

  // Flushes the files written under the lock (network folders only).
  void FlushWritten() {
    for (size_t id = 0; id < dirty.size(); ++id) {
      if (!dirty[id]) continue;
      if (EnvFile* f = File(int(id))) Check(f->Sync());
      dirty[id] = 0;
    }
  }

  struct Unlocker {
    Impl& im;
    ~Unlocker() { im.UnlockFile(); }
  };

  void UnlockFile() {
    for (auto it = companions.rbegin(); it != companions.rend(); ++it) (*it)->Unlock(kCoherenceByte);
    companions.clear();
    dirty.clear();
    if (locked && jnl) jnl->Unlock(kFileLockByte);
    locked = false;
  }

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
  // network folder it is never kept.
  void LoadState() {
    ReadHeader();
    if (network || !cache_valid || std::memcmp(&hdr, &cache_hdr, sizeof hdr) != 0) {
      ClearCache();
      SetCacheHeader(hdr);
    }
    if (hdr.flags & kBusy) {
      RecoverInterrupted();
      ClearCache();
      SetCacheHeader(hdr);
    }
    if ((hdr.flags & kKeysInvalid) && nkeys > 0 && keys.size() == size_t(nkeys)) RebuildLocked();
    work = hdr;
    FlushWritten();
  }

  // Recovery after the wait limit, under the file lock: hold marks of dead
  // stations were dropped with their processes; the keys are rebuilt from the
  // records.
  void FinishRecovery() {
    try {
      RebuildLocked();
    } catch (const StoreError& e) {
      throw StoreError{e.code, e.err, "Unable to Rebuild Keys"};
    }
    if (GetHooks().recovery) GetHooks().recovery(false, decl.data_name);
    g_recovered = true;
  }

  bool HeldElsewhere(int32_t rn) {
    bool locked_by_other = false;
    Check(dat->LockedElsewhere(kHoldBase + uint64_t(rn), &locked_by_other));
    return locked_by_other;
  }

  void DropHold() {
    if (held != 0 && dat) dat->Unlock(kHoldBase + uint64_t(held));
    held = 0;
  }

  // ---- records --------------------------------------------------------------

  uint64_t SlotOff(int32_t rn) const { return kSlotBase + uint64_t(rn - 1) * slot_size; }
  uint64_t NotesOff(int32_t rn) const { return kNotesBase + uint64_t(rn - 1) * uint64_t(nlen); }

  Bytes ReadSlot(int32_t rn) {
    Bytes s(slot_size);
    if (!Read(0, SlotOff(rn), slot_size, s.data())) Damaged(kInvalidRecordDeclaration);
    if (s[0] != kLive && s[0] != kDeleted) Damaged(kInvalidRecordDeclaration);
    return s;
  }

  bool Live(int32_t rn) { return rn >= 1 && uint32_t(rn) <= work.high && ReadSlot(rn)[0] == kLive; }

  void LoadBuffers(int32_t rn) {
    Bytes s = ReadSlot(rn);
    Bytes nb(static_cast<size_t>(nlen));
    if (nlen > 0 && !Read(1, NotesOff(rn), size_t(nlen), nb.data())) Damaged(kInvalidRecordDeclaration);
    std::memcpy(rec, s.data() + 8, size_t(rlen));
    if (nlen > 0 && notes) std::memcpy(notes, nb.data(), size_t(nlen));
  }

  void WriteSlot(int32_t rn, uint8_t status, uint32_t next, const uint8_t* record) {
    Bytes s(slot_size, 0);
    s[0] = status;
    Put32(s.data() + 4, next);
    std::memcpy(s.data() + 8, record, size_t(rlen));
    Write(0, SlotOff(rn), std::move(s));
  }

  void WriteNotes(int32_t rn, const char* src) {
    if (nlen == 0) return;
    Bytes nb(size_t(nlen), ' ');
    if (src) std::memcpy(nb.data(), src, size_t(nlen));
    Write(1, NotesOff(rn), std::move(nb));
  }

  // ---- keys -----------------------------------------------------------------

  // The key's bytes: text with a-z folded to A-Z, numbers with the sign bit
  // flipped, big-endian; so unsigned byte order is the key's order. Then the
  // record number, which orders records with equal keys.
  Bytes Entry(int k, const uint8_t* record, int32_t rn) const {
    Bytes e;
    e.reserve(key_len[size_t(k)]);
    for (int c : decl.keys[size_t(k)].components) {
      const FieldDecl& f = decl.fields[size_t(c)];
      const uint8_t* p = record + field_off[size_t(c)];
      switch (f.type) {
        case FieldType::Text:
          for (int i = 0; i < f.width; ++i) e.push_back(p[i] >= 'a' && p[i] <= 'z' ? uint8_t(p[i] - 32) : p[i]);
          break;
        case FieldType::Int16: {
          uint16_t v = Get16(p) ^ 0x8000u;
          e.push_back(uint8_t(v >> 8));
          e.push_back(uint8_t(v));
          break;
        }
        case FieldType::Int32: {
          uint32_t v = Get32(p) ^ 0x80000000u;
          for (int s = 24; s >= 0; s -= 8) e.push_back(uint8_t(v >> s));
          break;
        }
      }
    }
    uint32_t r = uint32_t(rn);
    for (int s = 24; s >= 0; s -= 8) e.push_back(uint8_t(r >> s));
    return e;
  }

  static int32_t EntryRecord(const Bytes& e) {
    size_t n = e.size();
    return int32_t((uint32_t(e[n - 4]) << 24) | (uint32_t(e[n - 3]) << 16) | (uint32_t(e[n - 2]) << 8) |
                   uint32_t(e[n - 1]));
  }

  class Tree;

  // Whether another record than `self` has the key value of `record` in unique key k.
  bool Duplicate(int k, const uint8_t* record, int32_t self);

  void RebuildLocked();
  std::vector<std::string> CheckLocked();

  // ---- open and create ------------------------------------------------------

  void CloseFiles() {
    DropHold();
    UnlockFile();
    live_hdr = nullptr;
    unlocked_reads = false;
    dat.reset();
    mem.reset();
    jnl.reset();
    keys.clear();
    open = false;
    InvalidateCache();
  }

  int OpenFiles(bool create_keys) {
    CloseFiles();
    if (!env->Exists(dir)) return kPathNotFound;
    network = !env->SharedPageCache(dir);
    auto open_one = [&](const std::string& path, OpenMode mode, std::unique_ptr<EnvFile>* f) {
      int rc = env->Open(path, mode, f);
      if (rc == 0) return 0;
      int code = OpenCode(rc);
      if (code < 0) throw StoreError{0, rc};
      return code;
    };
    int code = open_one(DatPath(), OpenMode::kExisting, &dat);
    if (code == 0) code = open_one(JnlPath(), OpenMode::kCreate, &jnl);
    if (code == 0 && nlen > 0) code = open_one(MemPath(), OpenMode::kExisting, &mem);
    bool key_missing = false;
    for (int k = 0; code == 0 && k < nkeys; ++k) {
      std::unique_ptr<EnvFile> f;
      int c = open_one(KeyPath(k), create_keys ? OpenMode::kCreate : OpenMode::kExisting, &f);
      if (c == kFileNotFound) {
        key_missing = true;
      } else if (c != 0) {
        code = c;
      }
      keys.push_back(std::move(f));
    }
    if (code != 0) {
      CloseFiles();
      return code;
    }
    if (key_missing) {
      // The length check comes first: a file of another declaration is fatal.
      WaitState w;
      LockOnly(w);
      Unlocker unlock{*this};
      ReadHeader();
      return kKeyFileMustBeRebuilt;
    }
    return 0;
  }

  int DoOpen() {
    if (open) return kFileAlreadyOpen;
    int code = OpenFiles(false);
    if (code != 0) {
      CloseFiles();
      return code;
    }
    int key_code = 0;
    {
      WaitState w;
      LockOnly(w);
      Unlocker unlock{*this};
      ReadHeader();
      // Keys marked invalid are being rebuilt: their files may be unreadable
      // until the rebuild (in LoadState) completes.
      bool rebuilding = (hdr.flags & kKeysInvalid) != 0;
      for (int k = 0; k < nkeys && !rebuilding; ++k) {
        KeyHeader kh{};
        size_t got = 0;
        Check(keys[size_t(k)]->Read(0, &kh, sizeof kh, &got));
        if (got != sizeof kh || std::memcmp(kh.magic, kKeyMagic, 8) != 0 || kh.entry_len != key_len[size_t(k)] ||
            kh.npages < 2 || kh.root == 0 || kh.root >= kh.npages)
          key_code = kInvalidKeyFile;
      }
      if (key_code == 0) {
        ReplayAll();
        LoadState();
        uint64_t size = 0;
        Check(dat->Size(&size));
        if (size < kSlotBase + uint64_t(hdr.high) * slot_size) Damaged(kInvalidRecordDeclaration);
        if (mem) {
          NotesHeader nh{};
          size_t got = 0;
          Check(mem->Read(0, &nh, sizeof nh, &got));
          if (got != sizeof nh || std::memcmp(nh.magic, kMemMagic, 8) != 0) Damaged(kInvalidRecordDeclaration);
          if (nh.notes_len != uint32_t(nlen)) throw StoreError{kInvalidRecordDeclaration, 0};
          Check(mem->Size(&size));
          if (size < kNotesBase + uint64_t(hdr.high) * uint64_t(nlen)) Damaged(kInvalidRecordDeclaration);
        }
        if (w.recovering) FinishRecovery();
      }
    }
    if (key_code != 0) {
      CloseFiles();
      return key_code;
    }
    open = true;
    current = 0;
    order = 0;
    pos_rec = 0;
    pos_entry.clear();
    Moved();
    hold_armed = false;
    held = 0;
    unlocked_reads = !network;
    live_hdr = unlocked_reads ? dat->MapShared(sizeof(DatHeader)) : nullptr;
    return 0;
  }

  void WriteNew(const std::string& path, const Bytes& content) {
    std::unique_ptr<EnvFile> f;
    Check(env->Open(path, OpenMode::kTruncate, &f));
    Check(f->Write(0, content.data(), content.size()));
    Check(f->Sync());
  }

  Bytes EmptyKeyFile(int k) const {
    Bytes b(2 * kPage, 0);
    KeyHeader kh{};
    std::memcpy(kh.magic, kKeyMagic, 8);
    kh.entry_len = key_len[size_t(k)];
    kh.root = 1;
    kh.npages = 2;
    kh.count = 0;
    std::memcpy(b.data(), &kh, sizeof kh);
    b[kPage] = 1;  // an empty leaf
    return b;
  }

  // Creates the files when the data file is missing. The data file is written
  // under a temporary name and renamed last, so a crash leaves either no data file
  // (create again) or a complete set. A data file that another station created
  // meanwhile is kept.
  void DoCreate() {
    if (open) CloseFiles();
    if (!env->Exists(dir)) throw StoreError{kPathNotFound, ENOENT};
    network = !env->SharedPageCache(dir);
    Check(env->Open(JnlPath(), OpenMode::kCreate, &jnl));
    WaitState w;
    LockOnly(w);
    struct Unlock {
      Impl& im;
      ~Unlock() {
        im.UnlockFile();
        im.jnl.reset();
      }
    } unlock{*this};
    if (env->Exists(DatPath())) return;

    if (nlen > 0) {
      Bytes m(kNotesBase, 0);
      NotesHeader nh{};
      std::memcpy(nh.magic, kMemMagic, 8);
      nh.notes_len = uint32_t(nlen);
      std::memcpy(m.data(), &nh, sizeof nh);
      WriteNew(MemPath(), m);
    }
    for (int k = 0; k < nkeys; ++k) WriteNew(KeyPath(k), EmptyKeyFile(k));

    uint64_t salt = (uint64_t(env->NowMs()) << 8) | 1;
    Bytes j(kJournalSize, 0);
    JournalHeader jh{};
    std::memcpy(jh.magic, kJnlMagic, 8);
    jh.salt = salt;
    std::memcpy(j.data(), &jh, sizeof jh);
    Check(jnl->Truncate(0));
    Check(jnl->Write(0, j.data(), j.size()));
    Check(jnl->Sync());

    Bytes d(kSlotBase, 0);
    DatHeader h{};
    std::memcpy(h.magic, kDatMagic, 8);
    h.record_len = uint32_t(rlen);
    h.notes_len = uint32_t(nlen);
    h.nkeys = uint32_t(nkeys);
    h.slot_size = slot_size;
    h.salt = salt;
    h.jend = kJournalStart;
    std::memcpy(d.data(), &h, sizeof h);
    WriteDescription(d.data() + sizeof h, kSlotBase - sizeof h);
    std::string tmp = DatPath() + ".new";
    WriteNew(tmp, d);
    Check(env->Rename(tmp, DatPath()));
    Check(env->SyncDir(dir));
  }

  // The self-description: each field as name (24 bytes), type, position, width;
  // each key as name, duplicates flag, component count and components.
  void WriteDescription(uint8_t* p, size_t room) const {
    size_t need = 8 + 32 * (decl.fields.size() + decl.keys.size());
    if (need > room) throw StoreError{kInvalidRecordDeclaration, EINVAL};
    Put32(p, uint32_t(decl.fields.size()));
    Put32(p + 4, uint32_t(decl.keys.size()));
    p += 8;
    for (size_t i = 0; i < decl.fields.size(); ++i, p += 32) {
      std::memcpy(p, decl.fields[i].name.data(), std::min<size_t>(24, decl.fields[i].name.size()));
      p[24] = uint8_t(decl.fields[i].type);
      Put16(p + 26, uint16_t(field_off[i]));
      Put16(p + 28, uint16_t(decl.fields[i].width));
    }
    for (const auto& k : decl.keys) {
      std::memcpy(p, k.name.data(), std::min<size_t>(24, k.name.size()));
      p[24] = k.duplicates ? 1 : 0;
      p[25] = uint8_t(std::min<size_t>(6, k.components.size()));
      for (size_t c = 0; c < k.components.size() && c < 6; ++c) p[26 + c] = uint8_t(k.components[c]);
      p += 32;
    }
  }

  void EnsureOpen(const char* text) {
    if (open) return;
    int code = 0;
    Run(text, [&] { code = DoOpen(); });
    if (code != 0) Fatal(text, StoreError{code, code == kFileNotFound ? ENOENT : 0});
  }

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

  bool HeaderUnchanged() {
    if (!unlocked_reads || !cache_valid || (cache_hdr.flags & (kBusy | kKeysInvalid))) return false;
    DatHeader now;
    if (live_hdr) {
      // Word by word through volatile: each read goes to the shared page.
      uint64_t w[sizeof now / 8];
      const volatile uint64_t* src = reinterpret_cast<const volatile uint64_t*>(live_hdr);
      for (size_t i = 0; i < sizeof now / 8; ++i) w[i] = src[i];
      std::memcpy(&now, w, sizeof now);
    } else {
      size_t got = 0;
      if (dat->Read(0, &now, sizeof now, &got) != 0 || got != sizeof now) return false;
    }
    return std::memcmp(&now, &cache_hdr, sizeof now) == 0;
  }

  BlockRef CachedBlock(int id, uint64_t b) const {
    if (b < kIndexed) {
      if (size_t(id) >= index.size() || b >= index[size_t(id)].size()) return {};
      return index[size_t(id)][b];
    }
    auto it = cache.find((uint64_t(id) << 40) | b);
    return it == cache.end() ? BlockRef{} : BlockRef{it->second.data(), it->second.size()};
  }

  // Like ReadRaw, from the cache alone: false when a block is missing or short.
  bool CachedRead(int id, uint64_t off, size_t n, uint8_t* dst) const {
    while (n > 0) {
      uint64_t b = off / kPage;
      size_t in = static_cast<size_t>(off % kPage);
      size_t take = std::min<size_t>(n, kPage - in);
      BlockRef blk = CachedBlock(id, b);
      if (!blk.p || blk.n < in + take) return false;
      std::memcpy(dst, blk.p + in, take);
      dst += take;
      off += take;
      n -= take;
    }
    return true;
  }

  // A leaf page of key k from the cache, when it is there and looks like a leaf.
  const uint8_t* CachedLeaf(int k, uint32_t pg) const {
    if (pg == 0) return nullptr;
    BlockRef p = CachedBlock(2 + k, pg);
    if (!p.p || p.n != kPage || p.p[0] != 1) return nullptr;
    if (Get16(p.p + 2) > (kPage - 16) / key_len[size_t(k)]) return nullptr;
    return p.p;
  }

  // Finds what follows the position from the cache alone, as `ahead`.
  bool AheadCached() {
    if (ahead.gen == gen) return true;
    if (order == 0) {
      for (int32_t r = pos_rec + 1; uint32_t(r) <= cache_hdr.high; ++r) {
        uint8_t st;
        if (!CachedRead(0, SlotOff(r), 1, &st)) return false;
        if (st == kLive) {
          ahead.found = true;
          ahead.rn = r;
          ahead.gen = gen;
          return true;
        }
        if (st != kDeleted) return false;
      }
      ahead.found = false;
      ahead.gen = gen;
      return true;
    }
    if (pos_entry.empty() || at_gen != gen) return false;
    int k = order - 1;
    uint32_t E = key_len[size_t(k)];
    uint32_t pg = at_leaf, i = at_idx + 1;
    const uint8_t* p = CachedLeaf(k, pg);
    if (!p || at_idx >= Get16(p + 2) || std::memcmp(p + 16 + size_t(at_idx) * E, pos_entry.data(), E) != 0)
      return false;
    for (int steps = 0; i >= Get16(p + 2); ++steps) {
      pg = Get32(p + 4);
      if (pg == 0) {
        ahead.found = false;
        ahead.gen = gen;
        return true;
      }
      if (steps > 64 || !(p = CachedLeaf(k, pg))) return false;
      i = 0;
    }
    const uint8_t* e = p + 16 + size_t(i) * E;
    ahead.entry.assign(e, e + E);
    ahead.rn = EntryRecord(ahead.entry);
    ahead.leaf = pg;
    ahead.idx = i;
    ahead.found = true;
    ahead.gen = gen;
    return true;
  }

  // Loads record rn into the buffers from the cache; false (buffers untouched)
  // when a block is missing or the record is not live.
  bool LoadCached(int32_t rn) {
    if (rn < 1 || uint32_t(rn) > cache_hdr.high) return false;
    scratch.resize(slot_size + size_t(nlen));
    if (!CachedRead(0, SlotOff(rn), slot_size, scratch.data()) || scratch[0] != kLive) return false;
    if (nlen > 0 && !CachedRead(1, NotesOff(rn), size_t(nlen), scratch.data() + slot_size)) return false;
    std::memcpy(rec, scratch.data() + 8, size_t(rlen));
    if (nlen > 0 && notes) std::memcpy(notes, scratch.data() + slot_size, size_t(nlen));
    return true;
  }
  Bytes scratch;

  // How many records the locked path reads ahead for the unlocked reads after it.
  static constexpr uint32_t kReadAheadRecords = 512;

  // Puts the blocks of [off, off + n) of a file into the cache with one read,
  // starting at the first block that is missing.
  void ReadAhead(int id, uint64_t off, uint64_t n) {
    if (n == 0) return;
    uint64_t b = off / kPage, end = (off + n + kPage - 1) / kPage;
    while (b < end && CachedBlock(id, b).p) ++b;
    if (b == end) return;
    if (cache_bytes + (end - b) * kPage > (64u << 20)) ClearCache();
    Bytes buf((end - b) * kPage);
    size_t got = 0;
    Check(File(id)->Read(b * kPage, buf.data(), buf.size(), &got));
    for (uint64_t i = 0; b + i < end && i * kPage < got; ++i) {
      if (cache.count((uint64_t(id) << 40) | (b + i))) continue;
      size_t len = std::min<size_t>(kPage, got - i * kPage);
      Insert(id, b + i, Bytes(buf.begin() + long(i * kPage), buf.begin() + long(i * kPage + len)));
    }
  }

  // Under the lock: the blocks that the reads in the current order from record rn
  // on (in key order: from entry idx of leaf page `leaf` on) will want, so that
  // they can be served without the lock.
  void ReadAheadFrom(int32_t rn, uint32_t leaf, uint32_t idx) {
    if (!unlocked_reads) return;
    if (order == 0) {
      uint32_t last = std::min<uint32_t>(work.high, uint32_t(rn) + kReadAheadRecords);
      if (last < uint32_t(rn)) return;
      uint32_t count = last - uint32_t(rn) + 1;
      ReadAhead(0, SlotOff(rn), uint64_t(count) * slot_size);
      if (nlen > 0) ReadAhead(1, NotesOff(rn), uint64_t(count) * uint64_t(nlen));
      return;
    }
    // Key order: the records of the entries that follow, leaf by leaf, in chunks
    // of the files around each (the records of a key's neighbours lie anywhere).
    int k = order - 1;
    uint32_t E = key_len[size_t(k)], pg = leaf, i = idx, seen = 0;
    for (int leaves = 0; pg != 0 && seen < kReadAheadRecords && leaves < 16; ++leaves) {
      ReadAhead(2 + k, uint64_t(pg) * kPage, kPage);
      const uint8_t* p = CachedLeaf(k, pg);
      if (!p) return;
      uint32_t n = Get16(p + 2), next = Get32(p + 4);
      for (; i < n; ++i, ++seen) {
        const uint8_t* e = p + 16 + size_t(i + 1) * E - 4;
        int32_t r = int32_t((uint32_t(e[0]) << 24) | (uint32_t(e[1]) << 16) | (uint32_t(e[2]) << 8) | e[3]);
        if (r < 1 || uint32_t(r) > work.high) continue;
        ReadAheadChunk(0, SlotOff(r), slot_size);
        if (nlen > 0) ReadAheadChunk(1, NotesOff(r), uint64_t(nlen));
        if (!(p = CachedLeaf(k, pg))) return;  // a full cache may have been emptied
      }
      pg = next;
      i = 0;
    }
  }

  // The aligned chunk of kChunk blocks that holds [off, off + n), when a block of
  // that range is missing.
  static constexpr uint64_t kChunk = 8;
  void ReadAheadChunk(int id, uint64_t off, uint64_t n) {
    uint64_t b0 = off / kPage, b1 = (off + n - 1) / kPage;
    bool missing = false;
    for (uint64_t b = b0; b <= b1 && !missing; ++b) missing = !CachedBlock(id, b).p;
    if (!missing) return;
    uint64_t from = b0 / kChunk * kChunk, to = (b1 / kChunk + 1) * kChunk;
    ReadAhead(id, from * kPage, (to - from) * kPage);
  }

  // Eof, Next and Get without the lock; false when the locked path must serve.
  bool FastEnd(bool* more) {
    if (!HeaderUnchanged() || !AheadCached()) return false;
    *more = ahead.found;
    return true;
  }

  bool FastRead(bool by_number, int32_t number) {
    if (!HeaderUnchanged()) return false;
    if (by_number) {
      if (number <= 0 || uint32_t(number) > cache_hdr.high) {
        g_code = kRecordNotFound;
        return true;
      }
      uint8_t st;
      if (!CachedRead(0, SlotOff(number), 1, &st)) return false;
      if (st == kDeleted) {
        g_code = kRecordNotFound;
        return true;
      }
      if (!LoadCached(number)) return false;
      current = number;
      return true;
    }
    if (!AheadCached()) return false;
    if (!ahead.found) {
      g_code = kRecordNotAvailable;
      return true;
    }
    if (!LoadCached(ahead.rn)) return false;
    current = ahead.rn;
    Advance();
    return true;
  }

  // The position moves to `ahead`, the record just read.
  void Advance() {
    if (order == 0) {
      pos_rec = ahead.rn;
    } else {
      pos_entry.swap(ahead.entry);
      at_leaf = ahead.leaf;
      at_idx = ahead.idx;
      at_gen = gen;
    }
    Moved();
  }

  void DoRead(bool by_number, int32_t number);
};

// ---- B+tree -----------------------------------------------------------------
//
// Leaf page: type 1, count (u16 at 2), next leaf (u32 at 4), entries from 16.
// Inner page: type 2, count (u16 at 2), first child (u32 at 4), then from 16
// pairs of separator entry and the child to its right. A separator is the first
// entry of its right child's subtree at the time of the split; entries equal to
// or above it lie to its right. Deletion leaves pages under-full (never merged):
// the tree stays correct and pages are reused by later inserts in their range.
class DataFile::Impl::Tree {
 public:
  Tree(Impl& im, int k) : im_(im), id_(2 + k), E_(im.key_len[size_t(k)]) {
    if (!im_.Read(id_, 0, sizeof h_, reinterpret_cast<uint8_t*>(&h_))) Damaged(kKeyFileMustBeRebuilt);
    if (std::memcmp(h_.magic, kKeyMagic, 8) != 0 || h_.entry_len != E_ || h_.npages < 2 || h_.root == 0 ||
        h_.root >= h_.npages)
      Damaged(kKeyFileMustBeRebuilt);
    leaf_cap_ = (kPage - 16) / E_;
    inner_cap_ = (kPage - 16) / (E_ + 4);
  }

  // First entry >= x (or > x when strict); x has the entry length. *leaf and
  // *idx (when given) receive the leaf page that holds it and its index there.
  std::optional<Bytes> Seek(const Bytes& x, bool strict, uint32_t* leaf = nullptr, uint32_t* idx = nullptr) {
    std::vector<std::pair<uint32_t, size_t>> path;
    uint32_t pg = Descend(x, &path);
    for (uint32_t steps = 0; pg != 0; ++steps) {
      if (steps > h_.npages) Damaged(kKeyFileMustBeRebuilt);
      Bytes p = Load(pg);
      if (p[0] != 1) Damaged(kKeyFileMustBeRebuilt);
      size_t n = Count(p), i = Find(p, 1, n, x, strict);
      if (i < n) {
        if (leaf) *leaf = pg;
        if (idx) *idx = uint32_t(i);
        return Bytes(LeafAt(p, i), LeafAt(p, i) + E_);
      }
      pg = Get32(p.data() + 4);
    }
    return std::nullopt;
  }

  void Insert(const Bytes& x) {
    std::vector<std::pair<uint32_t, size_t>> path;
    uint32_t pg = Descend(x, &path);
    Bytes p = Load(pg);
    if (p[0] != 1) Damaged(kKeyFileMustBeRebuilt);
    size_t n = Count(p), i = Find(p, 1, n, x, false);
    if (i < n && std::memcmp(LeafAt(p, i), x.data(), E_) == 0) Damaged(kKeyFileMustBeRebuilt);
    std::vector<uint8_t> all(LeafAt(p, 0), LeafAt(p, 0) + n * E_);
    all.insert(all.begin() + long(i * E_), x.begin(), x.end());
    ++n;
    ++h_.count;
    if (n <= leaf_cap_) {
      SetLeaf(p, all.data(), n);
      Store(pg, std::move(p));
      SaveHeader();
      return;
    }
    size_t left = n / 2;
    uint32_t right_pg = h_.npages++;
    Bytes r(kPage, 0);
    r[0] = 1;
    Put32(r.data() + 4, Get32(p.data() + 4));
    SetLeaf(r, all.data() + left * E_, n - left);
    SetLeaf(p, all.data(), left);
    Put32(p.data() + 4, right_pg);
    Bytes sep(all.begin() + long(left * E_), all.begin() + long((left + 1) * E_));
    Store(pg, std::move(p));
    Store(right_pg, std::move(r));
    InsertUp(path, sep, right_pg);
    SaveHeader();
  }

  bool Erase(const Bytes& x) {
    std::vector<std::pair<uint32_t, size_t>> path;
    uint32_t pg = Descend(x, &path);
    Bytes p = Load(pg);
    if (p[0] != 1) Damaged(kKeyFileMustBeRebuilt);
    size_t n = Count(p), i = Find(p, 1, n, x, false);
    if (i >= n || std::memcmp(LeafAt(p, i), x.data(), E_) != 0) return false;
    std::memmove(LeafAt(p, i), LeafAt(p, i + 1), (n - i - 1) * E_);
    std::memset(LeafAt(p, n - 1), 0, E_);
    Put16(p.data() + 2, uint16_t(n - 1));
    Store(pg, std::move(p));
    --h_.count;
    SaveHeader();
    return true;
  }

  // Every entry in leaf order (for the integrity check).
  std::vector<Bytes> All(std::vector<std::string>* problems) {
    std::vector<Bytes> out;
    Bytes zero(E_, 0);
    std::vector<std::pair<uint32_t, size_t>> path;
    uint32_t pg = Descend(zero, &path);
    for (uint32_t steps = 0; pg != 0; ++steps) {
      if (steps > h_.npages) {
        problems->push_back("leaf chain loops");
        break;
      }
      Bytes p = Load(pg);
      if (p[0] != 1) {
        problems->push_back("leaf chain reaches an inner page");
        break;
      }
      for (size_t i = 0; i < Count(p); ++i) out.emplace_back(LeafAt(p, i), LeafAt(p, i) + E_);
      pg = Get32(p.data() + 4);
    }
    return out;
  }

  uint32_t count() const { return h_.count; }

 private:
  Bytes Load(uint32_t pg) {
    if (pg == 0 || pg >= h_.npages) Damaged(kKeyFileMustBeRebuilt);
    Bytes p(kPage);
    if (!im_.Read(id_, uint64_t(pg) * kPage, kPage, p.data())) Damaged(kKeyFileMustBeRebuilt);
    size_t n = Get16(p.data() + 2);
    if ((p[0] == 1 && n > leaf_cap_) || (p[0] == 2 && (n == 0 || n > inner_cap_)) || (p[0] != 1 && p[0] != 2))
      Damaged(kKeyFileMustBeRebuilt);
    return p;
  }
  void Store(uint32_t pg, Bytes p) { im_.Write(id_, uint64_t(pg) * kPage, std::move(p)); }
  void SaveHeader() {
    Bytes b(sizeof h_);
    std::memcpy(b.data(), &h_, sizeof h_);
    im_.Write(id_, 0, std::move(b));
  }

  static size_t Count(const Bytes& p) { return Get16(p.data() + 2); }
  uint8_t* LeafAt(Bytes& p, size_t i) const { return p.data() + 16 + i * E_; }
  const uint8_t* LeafAt(const Bytes& p, size_t i) const { return p.data() + 16 + i * E_; }
  const uint8_t* SepAt(const Bytes& p, size_t i) const { return p.data() + 16 + i * (E_ + 4); }
  uint32_t ChildAt(const Bytes& p, size_t i) const {
    return i == 0 ? Get32(p.data() + 4) : Get32(p.data() + 16 + (i - 1) * (E_ + 4) + E_);
  }
  void SetLeaf(Bytes& p, const uint8_t* entries, size_t n) const {
    std::memset(p.data() + 16, 0, kPage - 16);
    std::memcpy(p.data() + 16, entries, n * E_);
    Put16(p.data() + 2, uint16_t(n));
  }

  // In a leaf (type 1): the first entry >= x (> x when strict). In an inner page
  // (type 2): the number of separators <= x, which is the child to follow.
  size_t Find(const Bytes& p, int type, size_t n, const Bytes& x, bool strict) const {
    size_t lo = 0, hi = n;
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      const uint8_t* e = type == 1 ? LeafAt(p, mid) : SepAt(p, mid);
      int c = std::memcmp(e, x.data(), E_);
      bool go_right = type == 1 ? (strict ? c <= 0 : c < 0) : c <= 0;
      if (go_right)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }

  uint32_t Descend(const Bytes& x, std::vector<std::pair<uint32_t, size_t>>* path) {
    uint32_t pg = h_.root;
    for (int depth = 0;; ++depth) {
      if (depth > 32) Damaged(kKeyFileMustBeRebuilt);
      Bytes p = Load(pg);
      if (p[0] == 1) return pg;
      size_t i = Find(p, 2, Count(p), x, false);
      path->push_back({pg, i});
      pg = ChildAt(p, i);
    }
  }

  // Puts separator sep with its right child into the parent on the path, splitting upward.
  void InsertUp(std::vector<std::pair<uint32_t, size_t>>& path, Bytes sep, uint32_t right) {
    while (true) {
      if (path.empty()) {
        uint32_t root = h_.npages++;
        Bytes r(kPage, 0);
        r[0] = 2;
        Put16(r.data() + 2, 1);
        Put32(r.data() + 4, h_.root);
        std::memcpy(r.data() + 16, sep.data(), E_);
        Put32(r.data() + 16 + E_, right);
        Store(root, std::move(r));
        h_.root = root;
        return;
      }
      auto [pg, idx] = path.back();
      path.pop_back();
      Bytes p = Load(pg);
      size_t n = Count(p);
      std::vector<Bytes> seps;
      std::vector<uint32_t> kids{ChildAt(p, 0)};
      for (size_t i = 0; i < n; ++i) {
        seps.emplace_back(SepAt(p, i), SepAt(p, i) + E_);
        kids.push_back(ChildAt(p, i + 1));
      }
      seps.insert(seps.begin() + long(idx), sep);
      kids.insert(kids.begin() + long(idx) + 1, right);
      n = seps.size();
      if (n <= inner_cap_) {
        SetInner(p, seps, kids, 0, n);
        Store(pg, std::move(p));
        return;
      }
      size_t mid = n / 2;
      uint32_t new_pg = h_.npages++;
      Bytes r(kPage, 0);
      r[0] = 2;
      SetInner(r, seps, kids, mid + 1, n);
      SetInner(p, seps, kids, 0, mid);
      Store(pg, std::move(p));
      Store(new_pg, std::move(r));
      sep = seps[mid];
      right = new_pg;
    }
  }

  // Separators [from, to) with children [from, to].
  void SetInner(Bytes& p, const std::vector<Bytes>& seps, const std::vector<uint32_t>& kids, size_t from,
                size_t to) const {
    std::memset(p.data() + 4, 0, kPage - 4);
    p[0] = 2;
    Put16(p.data() + 2, uint16_t(to - from));
    Put32(p.data() + 4, kids[from]);
    for (size_t i = from; i < to; ++i) {
      uint8_t* q = p.data() + 16 + (i - from) * (E_ + 4);
      std::memcpy(q, seps[i].data(), E_);
      Put32(q + E_, kids[i + 1]);
    }
  }

  Impl& im_;
  int id_;
  uint32_t E_;
  KeyHeader h_{};
  size_t leaf_cap_, inner_cap_;
};

bool DataFile::Impl::Duplicate(int k, const uint8_t* record, int32_t self) {
  Bytes probe = Entry(k, record, 0);
  Tree t(*this, k);
  auto found = t.Seek(probe, false);
  size_t klen = probe.size() - 4;
  while (found && std::memcmp(found->data(), probe.data(), klen) == 0) {
    if (EntryRecord(*found) != self) return true;
    found = t.Seek(*found, true);
  }
  return false;
}

// Builds each key file afresh from the records: the keys are marked invalid on
// disk first, so a crash or power loss part way leaves a mark that makes the next
// operation rebuild again (and the open accept key files that the rebuild left
// unreadable). The journal starts a new generation before the first key file is
// touched, so that no older entry is replayed over the new keys, which are written
// in place: replaying the older entries after a power loss is harmless only
// while the keys are still those that the entries describe.
void DataFile::Impl::RebuildLocked() {
  if (nkeys == 0) return;
  DatHeader h = hdr;
  h.flags |= kKeysInvalid;
  WriteHeaderDirect(h);
  Check(dat->Sync());
  hdr = h;
  Checkpoint();
  pending.clear();
  ClearCache();
  std::vector<std::vector<Bytes>> entries(static_cast<size_t>(nkeys));
  for (int32_t rn = 1; uint32_t(rn) <= hdr.high; ++rn) {
    Bytes s = ReadSlot(rn);
    if (s[0] != kLive) continue;
    for (int k = 0; k < nkeys; ++k) entries[size_t(k)].push_back(Entry(k, s.data() + 8, rn));
  }
  for (int k = 0; k < nkeys; ++k) {
    auto& es = entries[size_t(k)];
    std::sort(es.begin(), es.end());
    uint32_t E = key_len[size_t(k)];
    size_t leaf_cap = (kPage - 16) / E, inner_cap = (kPage - 16) / (E + 4);
    // Leaves filled to three quarters so that inserts do not split at once.
    size_t per_leaf = std::max<size_t>(1, leaf_cap * 3 / 4), per_inner = std::max<size_t>(2, inner_cap * 3 / 4);
    std::vector<Bytes> pages(1);
    std::vector<std::pair<uint32_t, Bytes>> level;  // page, first entry of its subtree
    size_t i = 0;
    do {
      size_t n = std::min(per_leaf, es.size() - i);
      Bytes p(kPage, 0);
      p[0] = 1;
      Put16(p.data() + 2, uint16_t(n));
      for (size_t j = 0; j < n; ++j) std::memcpy(p.data() + 16 + j * E, es[i + j].data(), E);
      uint32_t pg = uint32_t(pages.size());
      if (!level.empty()) Put32(pages[level.back().first].data() + 4, pg);
      level.push_back({pg, n ? es[i] : Bytes(E, 0)});
      pages.push_back(std::move(p));
      i += n;
    } while (i < es.size());
    while (level.size() > 1) {
      std::vector<std::pair<uint32_t, Bytes>> up;
      for (size_t a = 0; a < level.size();) {
        size_t n = std::min(per_inner + 1, level.size() - a);
        if (level.size() - a - n == 1) --n;  // never leave a single child for the last page
        Bytes p(kPage, 0);
        p[0] = 2;
        Put16(p.data() + 2, uint16_t(n - 1));
        Put32(p.data() + 4, level[a].first);
        for (size_t j = 1; j < n; ++j) {
          uint8_t* q = p.data() + 16 + (j - 1) * (E + 4);
          std::memcpy(q, level[a + j].second.data(), E);
          Put32(q + E, level[a + j].first);
        }
        uint32_t pg = uint32_t(pages.size());
        up.push_back({pg, level[a].second});
        pages.push_back(std::move(p));
        a += n;
      }
      level.swap(up);
    }
    KeyHeader kh{};
    std::memcpy(kh.magic, kKeyMagic, 8);
    kh.entry_len = E;
    kh.root = level[0].first;
    kh.npages = uint32_t(pages.size());
    kh.count = uint32_t(es.size());
    pages[0].assign(kPage, 0);
    std::memcpy(pages[0].data(), &kh, sizeof kh);
    Bytes all;
    all.reserve(pages.size() * kPage);
    for (auto& p : pages) all.insert(all.end(), p.begin(), p.end());
    EnvFile* f = keys[size_t(k)].get();
    Check(f->Truncate(0));
    Check(f->Write(0, all.data(), all.size()));
    Check(f->Sync());
  }
  h = hdr;
  h.flags &= ~kKeysInvalid;
  h.seq = hdr.seq + 1;
  WriteHeaderDirect(h);
  Check(dat->Sync());
  hdr = h;
  work = h;
  ClearCache();
  SetCacheHeader(hdr);
}

std::vector<std::string> DataFile::Impl::CheckLocked() {
  std::vector<std::string> problems;
  auto problem = [&](std::string s) {
    if (problems.size() < 100) problems.push_back(std::move(s));
  };
  uint64_t size = 0;
  Check(dat->Size(&size));
  if (size < kSlotBase + uint64_t(hdr.high) * slot_size) {
    problem("data file shorter than its records");
    return problems;
  }
  if (mem) {
    Check(mem->Size(&size));
    if (size < kNotesBase + uint64_t(hdr.high) * uint64_t(nlen)) problem("notes file shorter than its records");
  }
  if (hdr.flags & (kBusy | kKeysInvalid)) problem("operation left unfinished");
  std::vector<uint8_t> status(size_t(hdr.high) + 1, 0);
  std::vector<uint32_t> next(size_t(hdr.high) + 1, 0);
  uint32_t live = 0;
  std::vector<std::vector<Bytes>> expect(static_cast<size_t>(nkeys));
  for (int32_t rn = 1; uint32_t(rn) <= hdr.high; ++rn) {
    Bytes s(slot_size);
    if (!ReadRaw(0, SlotOff(rn), slot_size, s.data())) {
      problem("record " + std::to_string(rn) + " unreadable");
      continue;
    }
    status[size_t(rn)] = s[0];
    next[size_t(rn)] = Get32(s.data() + 4);
    if (s[0] == kLive) {
      ++live;
      for (int k = 0; k < nkeys; ++k) expect[size_t(k)].push_back(Entry(k, s.data() + 8, rn));
    } else if (s[0] != kDeleted) {
      problem("record " + std::to_string(rn) + " has a bad status byte");
    }
  }
  if (live != hdr.live) problem("live count " + std::to_string(hdr.live) + " but " + std::to_string(live) + " records");
  // Free list: every deleted record exactly once, newest first, no loop.
  std::vector<bool> seen(size_t(hdr.high) + 1, false);
  uint32_t nfree = 0;
  for (uint32_t r = hdr.free_head; r != 0; r = next[r]) {
    if (r > hdr.high) {
      problem("free list leaves the file at " + std::to_string(r));
      break;
    }
    if (seen[r]) {
      problem("free list loops at " + std::to_string(r));
      break;
    }
    seen[r] = true;
    ++nfree;
    if (status[r] != kDeleted) problem("free list holds live record " + std::to_string(r));
  }
  for (uint32_t r = 1; r <= hdr.high; ++r)
    if (status[r] == kDeleted && !seen[r]) problem("deleted record " + std::to_string(r) + " not in the free list");
  (void)nfree;
  for (int k = 0; k < nkeys; ++k) {
    const std::string& kn = decl.keys[size_t(k)].name;
    auto& ex = expect[size_t(k)];
    std::sort(ex.begin(), ex.end());
    if (!decl.keys[size_t(k)].duplicates) {
      for (size_t i = 1; i < ex.size(); ++i)
        if (std::memcmp(ex[i].data(), ex[i - 1].data(), ex[i].size() - 4) == 0)
          problem(kn + ": records " + std::to_string(EntryRecord(ex[i - 1])) + " and " +
                  std::to_string(EntryRecord(ex[i])) + " share a unique key");
    }
    try {
      Tree t(*this, k);
      std::vector<Bytes> got = t.All(&problems);
      for (size_t i = 1; i < got.size(); ++i)
        if (!(got[i - 1] < got[i])) problem(kn + ": entries out of order at " + std::to_string(i));
      if (got.size() != t.count()) problem(kn + ": header count differs from entries");
      if (got != ex) {
        problem(kn + ": entries differ from the records (" + std::to_string(got.size()) + " entries, " +
                std::to_string(ex.size()) + " records)");
      } else {
        for (const auto& e : ex) {
          auto f = t.Seek(e, false);
          if (!f || *f != e) {
            problem(kn + ": entry of record " + std::to_string(EntryRecord(e)) + " not reachable");
            break;
          }
        }
      }
    } catch (const StoreError&) {
      problem(kn + ": key file damaged");
    }
  }
  return problems;
}

bool DataFile::Impl::FindNext(int32_t* rn, Bytes* entry, uint32_t* leaf, uint32_t* idx) {
  if (order == 0) {
    for (int32_t r = pos_rec + 1; uint32_t(r) <= work.high; ++r) {
      if (ReadSlot(r)[0] == kLive) {
        *rn = r;
        return true;
      }
    }
    return false;
  }
  Tree t(*this, order - 1);
  Bytes from = pos_entry.empty() ? Bytes(key_len[size_t(order - 1)], 0) : pos_entry;
  auto e = t.Seek(from, !pos_entry.empty(), leaf, idx);
  if (!e) return false;
  *rn = EntryRecord(*e);
  if (!Live(*rn)) Damaged(kKeyFileMustBeRebuilt);
  *entry = std::move(*e);
  return true;
}

void DataFile::Impl::DoRead(bool by_number, int32_t number) {
  if (!hold_armed && FastRead(by_number, number)) return;
  bool want_hold = hold_armed;
  hold_armed = false;
  bool skip_hold = false;
  WaitState w;
  for (;;) {
    {
      Locked lock(*this);
      if (w.recovering && !skip_hold) {
        FinishRecovery();
        skip_hold = true;  // the holder is alive: read without taking its hold
      }
      int32_t rn = 0;
      if (by_number) {
        if (number <= 0 || !Live(number)) {
          g_code = kRecordNotFound;
          return;
        }
        rn = number;
      } else {
        if (!FindAhead()) {
          g_code = kRecordNotAvailable;
          return;
        }
        rn = ahead.rn;
        if (order != 0 && !Live(rn)) Damaged(kKeyFileMustBeRebuilt);  // found without the lock
      }
      bool wait = false;
      if (want_hold && !skip_hold) {
        if (held != 0 && held != rn) DropHold();
        int rc = dat->TryLock(kHoldBase + uint64_t(rn));
        if (rc == EAGAIN) {
          wait = true;
        } else {
          Check(rc);
          held = rn;
        }
      }
      if (!wait) {
        LoadBuffers(rn);
        current = rn;
        if (!by_number) {
          Advance();
          ReadAheadFrom(rn + 1, at_leaf, at_idx + 1);
        }
        return;
      }
    }
    WaitStep(w);  // without the file lock
  }
}

// ---- DataFile -----------------------------------------------------------------

DataFile::DataFile(const FileDecl& decl, uint8_t* record, char* notes, std::string dir, Env* env)
    : impl_(std::make_unique<Impl>(decl, record, notes, std::move(dir), env)) {}

DataFile::~DataFile() { impl_->CloseFiles(); }

void DataFile::Open() {
  g_code = 0;
  int code = 0;
  impl_->Run("ERROR IN OPEN", [&] { code = impl_->DoOpen(); });
  g_code = code;
}

void DataFile::Create() {
  g_code = 0;
  impl_->Run("ERROR IN CREATE", [&] { impl_->DoCreate(); });
}

void DataFile::Close() {
  g_code = 0;
  impl_->CloseFiles();
}

void DataFile::Clear() {
  g_code = 0;
  Impl& im = *impl_;
  for (size_t i = 0; i < im.decl.fields.size(); ++i) {
    const FieldDecl& f = im.decl.fields[i];
    std::memset(im.rec + im.field_off[i], f.type == FieldType::Text ? ' ' : 0, size_t(f.width));
  }
  if (im.notes && im.nlen > 0) std::memset(im.notes, ' ', size_t(im.nlen));
}

void DataFile::SetOrder(int key) {
  g_code = 0;
  Impl& im = *impl_;
  im.EnsureOpen("FILE SYSTEM ERROR IN SET");
  if (key < 0 || key > im.nkeys) im.Fatal("FILE SYSTEM ERROR IN SET", StoreError{0, EINVAL});
  im.order = key;
  im.pos_rec = 0;
  im.pos_entry.clear();
  im.current = 0;
  im.Moved();
}

bool DataFile::Eof() {
  g_code = 0;
  Impl& im = *impl_;
  if (!im.open) return true;
  bool more = false;
  if (im.FastEnd(&more)) return !more;
  im.Run("ERROR IN EOF", [&] {
    Impl::Locked lock(im);
    more = im.FindAhead();
    if (more) im.ReadAheadFrom(im.ahead.rn, im.ahead.leaf, im.ahead.idx);
  });
  return !more;
}

void DataFile::Next() {
  g_code = 0;
  impl_->EnsureOpen("ERROR IN NEXT");
  impl_->Run("ERROR IN NEXT", [&] { impl_->DoRead(false, 0); });
}

void DataFile::Get(int32_t record_number) {
  g_code = 0;
  impl_->EnsureOpen("ERROR FROM GET");
  impl_->Run("ERROR FROM GET", [&] { impl_->DoRead(true, record_number); });
}

void DataFile::Hold() {
  g_code = 0;
  impl_->hold_armed = true;
}

void DataFile::Release() {
  g_code = 0;
  Impl& im = *impl_;
  if (!im.open || im.current == 0) {
    g_code = kRecordNotAvailable;
    return;
  }
  im.hold_armed = false;
  if (im.held == im.current) im.DropHold();
}

void DataFile::Put() {
  g_code = 0;
  Impl& im = *impl_;
  if (!im.open || im.current == 0) {
    g_code = kRecordNotAvailable;
    return;
  }
  im.Run("FILE SYSTEM ERROR IN PUT", [&] {
    Impl::Locked lock(im);
    int32_t rn = im.current;
    if (!im.Live(rn) || im.HeldElsewhere(rn)) {
      g_code = kRecordNotAvailable;
      return;
    }
    Bytes old = im.ReadSlot(rn);
    const uint8_t* oldrec = old.data() + 8;
    for (int k = 0; k < im.nkeys; ++k) {
      if (im.decl.keys[size_t(k)].duplicates) continue;
      if (im.Entry(k, oldrec, rn) != im.Entry(k, im.rec, rn) && im.Duplicate(k, im.rec, rn)) {
        g_code = kDuplicateKey;
        return;
      }
    }
    for (int k = 0; k < im.nkeys; ++k) {
      Bytes before = im.Entry(k, oldrec, rn), after = im.Entry(k, im.rec, rn);
      if (before == after) continue;
      Impl::Tree t(im, k);
      if (!t.Erase(before)) Damaged(kKeyFileMustBeRebuilt);
      t.Insert(after);
    }
    im.WriteSlot(rn, kLive, 0, im.rec);
    im.WriteNotes(rn, im.notes);
    im.Commit();
    if (im.held == rn) im.DropHold();
  });
}

void DataFile::Add() {
  g_code = 0;
  Impl& im = *impl_;
  im.EnsureOpen("FILE SYSTEM ERROR IN ADD");
  im.Run("FILE SYSTEM ERROR IN ADD", [&] {
    Impl::Locked lock(im);
    for (int k = 0; k < im.nkeys; ++k) {
      if (!im.decl.keys[size_t(k)].duplicates && im.Duplicate(k, im.rec, 0)) {
        g_code = kDuplicateKey;
        return;
      }
    }
    int32_t rn;
    if (im.work.free_head != 0) {
      rn = int32_t(im.work.free_head);
      Bytes s = im.ReadSlot(rn);
      if (s[0] != kDeleted) Damaged(kInvalidRecordDeclaration);
      uint32_t next = Get32(s.data() + 4);
      if (next > im.work.high) Damaged(kInvalidRecordDeclaration);
      im.work.free_head = next;
    } else {
      if (im.work.high >= 0x7ffffffeu) throw StoreError{0, EFBIG};
      rn = int32_t(++im.work.high);
    }
    ++im.work.live;
    im.WriteSlot(rn, kLive, 0, im.rec);
    im.WriteNotes(rn, im.notes);
    for (int k = 0; k < im.nkeys; ++k) Impl::Tree(im, k).Insert(im.Entry(k, im.rec, rn));
    im.Commit();
    im.current = rn;
  });
}

void DataFile::Delete() {
  g_code = 0;
  Impl& im = *impl_;
  if (!im.open || im.current == 0) {
    g_code = kRecordNotAvailable;
    return;
  }
  im.Run("ERROR IN DELETE", [&] {
    Impl::Locked lock(im);
    int32_t rn = im.current;
    if (!im.Live(rn) || im.HeldElsewhere(rn)) {
      g_code = kRecordNotAvailable;
      return;
    }
    Bytes old = im.ReadSlot(rn);
    for (int k = 0; k < im.nkeys; ++k) {
      Impl::Tree t(im, k);
      if (!t.Erase(im.Entry(k, old.data() + 8, rn))) Damaged(kKeyFileMustBeRebuilt);
    }
    im.WriteSlot(rn, kDeleted, im.work.free_head, old.data() + 8);
    im.work.free_head = uint32_t(rn);
    --im.work.live;
    im.Commit();
    if (im.held == rn) im.DropHold();
    im.current = 0;
  });
}

int32_t DataFile::Pointer() const { return impl_->current; }

void DataFile::Buffer(double) {
  g_code = 0;
  impl_->EnsureOpen("ERROR IN BUFFER");
}

void DataFile::DropBuffer() { g_code = 0; }

bool DataFile::is_open() const { return impl_->open; }
const FileDecl& DataFile::decl() const { return impl_->decl; }
const std::string& DataFile::dir() const { return impl_->dir; }
Env* DataFile::env() const { return impl_->env; }

bool DataFile::EnsureRecordOne(const uint8_t* record) {
  Impl& im = *impl_;
  if (!im.open) return false;
  bool wrote = false;
  im.Run("FILE SYSTEM ERROR IN ADD", [&] {
    Impl::Locked lock(im);
    if (im.work.high >= 1 && im.ReadSlot(1)[0] == kLive) return;
    if (im.work.high == 0) {
      im.work.high = 1;
    } else {
      // Record 1 was deleted: take it out of the free list.
      uint32_t prev = 0;
      for (uint32_t r = im.work.free_head, steps = 0; r != 0; ++steps) {
        if (steps > im.work.high) Damaged(kInvalidRecordDeclaration);
        Bytes s = im.ReadSlot(int32_t(r));
        uint32_t next = Get32(s.data() + 4);
        if (r == 1) {
          if (prev == 0) {
            im.work.free_head = next;
          } else {
            Bytes p = im.ReadSlot(int32_t(prev));
            im.WriteSlot(int32_t(prev), kDeleted, next, p.data() + 8);
          }
          break;
        }
        prev = r;
        r = next;
      }
    }
    ++im.work.live;
    im.WriteSlot(1, kLive, 0, record);
    std::vector<char> blank(size_t(im.nlen), ' ');
    im.WriteNotes(1, im.nlen ? blank.data() : nullptr);
    for (int k = 0; k < im.nkeys; ++k) Impl::Tree(im, k).Insert(im.Entry(k, record, 1));
    im.Commit();
    wrote = true;
  });
  return wrote;
}

std::vector<std::string> DataFile::CheckIntegrity() {
  Impl& im = *impl_;
  bool was_open = im.open;
  if (!was_open) {
    int code = 0;
    try {
      code = im.DoOpen();
    } catch (const StoreError& e) {
      im.CloseFiles();
      return {std::string("open failed: code ") + std::to_string(e.code) + " " + std::strerror(e.err)};
    }
    if (code != 0) return {std::string("open failed: ") + std::to_string(code) + " " + CodeText(code)};
  }
  std::vector<std::string> out;
  try {
    Impl::Locked lock(im);
    out = im.CheckLocked();
  } catch (const StoreError& e) {
    out.push_back(std::string("check failed: code ") + std::to_string(e.code) + " " + std::strerror(e.err));
  }
  if (!was_open) im.CloseFiles();
  return out;
}

void DataFile::RebuildKeys() {
  Impl& im = *impl_;
  const char* text = "Unable to Rebuild Keys";
  bool was_open = im.open;
  im.Run(text, [&] {
    if (!was_open) {
      int code = im.OpenFiles(true);
      if (code != 0) throw StoreError{code, 0};
    }
    Impl::Locked lock(im);
    im.RebuildLocked();
  });
  if (!was_open) im.CloseFiles();
}

std::vector<std::string> CheckIntegrity(const FileDecl& decl, const std::string& dir, Env* env) {
  std::vector<uint8_t> rec(size_t(decl.record_len()));
  std::vector<char> notes(size_t(decl.notes_len));
  DataFile f(decl, rec.data(), decl.notes_len ? notes.data() : nullptr, dir, env);
  return f.CheckIntegrity();
}

void EnsureControlRecord(DataFile& ctl) {
  if (!ctl.is_open()) return;
  int32_t highest = 0;
  {
    std::vector<uint8_t> rec(size_t(AlbDecl().record_len()));
    std::vector<char> notes(size_t(AlbDecl().notes_len));
    DataFile alb(AlbDecl(), rec.data(), notes.data(), ctl.dir(), ctl.env());
    alb.Open();
    if (ErrorCode() == 0) {
      alb.SetOrder(1);  // ALB:NUM_KEY: the last entry is the highest number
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
  ctl.EnsureRecordOne(one.data());
  g_code = 0;
}

void EnsureControlRecord() { EnsureControlRecord(CtlFile()); }

}  // namespace vox::store
