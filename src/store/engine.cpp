// The file operations (open, next, get, put, add, delete, ...) and the error
// report of a failure inside one.
#include "store/internal/btree.h"
#include "store/internal/engine_impl.h"

namespace vox::store {

using namespace fmt;  // the file layout

int g_code = 0;
int g_wait_limit = 0;
bool g_recovered = false;

// Releases the file lock, drops the operation's unwritten writes and the cached blocks before
// reporting, so nothing of the failed operation is written afterwards; it then appends the report
// to VOXMERIL.DMP, shows it through the fatal hook and always throws ProgramExit{1}.
[[noreturn]] void DataFile::Impl::Fatal(const char* text, const StoreError& e) {
  UnlockFile();
  pending.clear();
  cache.Invalidate();
  g_code = e.code;
  // The failure's own text, when it has one, replaces the operation's text such as "ERROR IN
  // NEXT".
  const char* what = e.text ? e.text : text;
  std::vector<std::string> report = {
      "VOXMERIL - File Error - " + decl.data_name,
      what,
      "ERROR CODE: " + std::to_string(e.code) + " " + CodeText(e.code),
      // With no system error behind the failure, the number alone.
      "DOS ERROR : " + std::to_string(e.err) +
          (e.err ? std::string(" ") + std::strerror(e.err) : ""),
  };
  std::string detail = e.detail;
  // A key file failure without detail gets the line telling how to rebuild the keys.
  if (detail.empty() && (e.code == kInvalidKeyFile || e.code == kKeyFileMustBeRebuilt))
    detail = RebuildHint();
  // Each line of the detail, broken between words to fit the report's window.
  constexpr size_t kWidth = 76;
  // Walks the detail one '\n'-ended line at a time; `at <= size` lets a trailing '\n' add an empty
  // line: "ab\n" gives "ab" at 0..2, then at = 3 equals the size and pushes "", then at = 4 stops.
  for (size_t at = 0; !detail.empty() && at <= detail.size();) {
    size_t nl = std::min(detail.find('\n', at), detail.size());
    std::string line = detail.substr(at, nl - at);
    // Cuts at the last space at or before column 76, dropping that space; with no space, or only
    // one at position 0, it cuts hard at 76. An 80-character line with its last early space at 70
    // gives 70 characters, then the 9 after the space.
    while (line.size() > kWidth) {
      size_t cut = line.rfind(' ', kWidth);
      if (cut == std::string::npos || cut == 0) cut = kWidth;
      report.push_back(line.substr(0, cut));
      line.erase(0, line[cut] == ' ' ? cut + 1 : cut);
    }
    report.push_back(line);
    at = nl + 1;
  }
  // The report goes to the file before the hook runs, so it is kept even when the hook ends the
  // program itself.
  AppendReport(env, Path("VOXMERIL.DMP"), report);
  if (GetHooks().fatal) GetHooks().fatal(report);
  throw ProgramExit{1};
}

int ErrorCode() {
  return g_code;
}
const char* ErrorText() {
  return CodeText(g_code);
}
void SetLockWaitLimit(int seconds) {
  g_wait_limit = seconds;
  // Resets g_recovered, so that after an earlier recovery the wait limit applies again.
  g_recovered = false;  // a limit set anew applies again
}

// ---- DataFile -----------------------------------------------------------------

DataFile::DataFile(const FileDecl& decl, uint8_t* record, char* notes, std::string dir, Env* env)
    : impl_(std::make_unique<Impl>(decl, record, notes, std::move(dir), env)) {}

DataFile::~DataFile() {
  impl_->CloseFiles();
}

void DataFile::Open() {
  g_code = 0;
  int code = 0;
  // The code that DoOpen returns becomes the error code only after Run returns, since g_code is
  // cleared first.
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
    // Text fields are filled with spaces and numeric fields with zero bytes, each at its own
    // offset; the notes buffer is blanked as well. No file is touched, so this works on a closed
    // file.
    std::memset(im.rec + im.field_off[i], f.type == FieldType::Text ? ' ' : 0, size_t(f.width));
  }
  if (im.notes && im.nlen > 0) std::memset(im.notes, ' ', size_t(im.nlen));
}

void DataFile::SetOrder(int key) {
  g_code = 0;
  Impl& im = *impl_;
  im.EnsureOpen("FILE SYSTEM ERROR IN SET");
  // Order 0 is record-number order and 1..nkeys the declared keys; any other value is fatal with
  // EINVAL.
  if (key < 0 || key > im.nkeys) im.Fatal("FILE SYSTEM ERROR IN SET", StoreError{0, EINVAL});
  im.order = key;
  // Clearing the position and the current record makes the next Next start a new pass from the
  // beginning of the chosen order.
  im.lease_gen = 0;  // a new pass
  im.pos_rec = 0;
  im.pos_entry.clear();
  im.current = 0;
  im.Moved();
}

bool DataFile::Eof() {
  g_code = 0;
  Impl& im = *impl_;
  // A closed file reports end of file without failing.
  if (!im.open) return true;
  bool more = false;
  // FastEnd may answer without taking the lock; otherwise the lookahead runs locked.
  if (im.FastEnd(&more)) return !more;
  im.Run("ERROR IN EOF", [&] {
    Impl::Locked lock(im);
    more = im.FindAhead();
    if (more) {
      im.ReadAheadFrom(im.ahead.rn, im.ahead.leaf, im.ahead.idx);
      im.GrantLease();
    }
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
  // Only arms the hold; it takes effect on the next read.
  impl_->hold_armed = true;
}

void DataFile::Release() {
  g_code = 0;
  Impl& im = *impl_;
  // With no current record nothing changes, not even the armed hold. Otherwise the hold is dropped
  // only when it is on the current record.
  if (im.NoCurrent()) return;
  im.hold_armed = false;
  if (im.held == im.current) im.DropHold();
}

void DataFile::Put() {
  g_code = 0;
  Impl& im = *impl_;
  if (im.NoCurrent()) return;
  im.Run("FILE SYSTEM ERROR IN PUT", [&] {
    Impl::Locked lock(im);
    if (!im.CurrentWritable()) return;
    const int32_t rn = im.current;
    Bytes old = im.ReadSlot(rn);
    const uint8_t* oldrec = old.data() + 8;
    // The first pass checks each unique key whose entry changes, before any key file is touched,
    // so a refused put (code 40) writes nothing. The record bytes sit 8 bytes into a slot.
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
      // An old entry that is missing from its key file means the keys no longer match the records:
      // fatal with code 46.
      if (!t.Erase(before)) Damaged(kKeyFileMustBeRebuilt);
      t.Insert(after);
    }
    im.WriteSlot(rn, kLive, 0, im.rec);
    im.WriteNotes(rn, im.notes);
    im.Commit();
    if (im.held == rn) im.DropHold();
  });
}

// True when any unique key of r is already present in its key file.
bool DataFile::Impl::UniqueKeyTaken(const uint8_t* r) {
  for (int k = 0; k < nkeys; ++k)
    if (!decl.keys[size_t(k)].duplicates && Duplicate(k, r, 0)) return true;
  return false;
}

int32_t DataFile::Impl::StoreNew(const uint8_t* r, const char* n) {
  int32_t rn;
  // A slot from the free list must be marked deleted, and its link (bytes 4..7) must not exceed
  // the highest record number; otherwise the free list is damaged (47).
  if (work.free_head != 0) {
    rn = int32_t(work.free_head);
    Bytes s = ReadSlot(rn);
    if (s[0] != kDeleted) Damaged(kInvalidRecordDeclaration);
    uint32_t next = Get32(s.data() + 4);
    if (next > work.high) Damaged(kInvalidRecordDeclaration);
    work.free_head = next;
  } else {
    // 0x7ffffffe is the last value that may be incremented: ++ then gives 2147483647, the largest
    // int32_t record number.
    if (work.high >= 0x7ffffffeu) throw StoreError{0, EFBIG};
    rn = int32_t(++work.high);
  }
  ++work.live;
  WriteSlot(rn, kLive, 0, r);
  WriteNotes(rn, n);
  for (int k = 0; k < nkeys; ++k) Tree(*this, k).Insert(Entry(k, r, rn));
  return rn;
}

void DataFile::Add(const std::function<void()>& then) {
  g_code = 0;
  Impl& im = *impl_;
  im.EnsureOpen("FILE SYSTEM ERROR IN ADD");
  im.Run("FILE SYSTEM ERROR IN ADD", [&] {
    Impl::Locked lock(im);
    // A taken unique key refuses the add with code 40 before anything is written.
    if (im.UniqueKeyTaken(im.rec)) {
      g_code = kDuplicateKey;
      return;
    }
    const int32_t rn = im.StoreNew(im.rec, im.notes);
    im.Commit();
    im.current = rn;
    if (then) {
      then();
      // `then` runs after the commit, still under the lock, and whatever code it leaves is
      // overwritten with 0.
      g_code = kOk;  // the add's own outcome, whatever `then` left
    }
  });
}

void DataFile::Delete() {
  g_code = 0;
  Impl& im = *impl_;
  if (im.NoCurrent()) return;
  im.Run("ERROR IN DELETE", [&] {
    Impl::Locked lock(im);
    if (!im.CurrentWritable()) return;
    const int32_t rn = im.current;
    Bytes old = im.ReadSlot(rn);
    for (int k = 0; k < im.nkeys; ++k) {
      Impl::Tree t(im, k);
      // A missing entry in any key is fatal (46), because the key files and the records disagree.
      if (!t.Erase(im.Entry(k, old.data() + 8, rn))) Damaged(kKeyFileMustBeRebuilt);
    }
    // The slot keeps its record bytes, is marked deleted and becomes the head of the free list, so
    // StoreNew reuses the most recently deleted record number first.
    im.WriteSlot(rn, kDeleted, im.work.free_head, old.data() + 8);
    im.work.free_head = uint32_t(rn);
    --im.work.live;
    im.Commit();
    if (im.held == rn) im.DropHold();
    im.current = 0;
  });
}

int32_t DataFile::Pointer() const {
  return impl_->current;
}

// The fraction is ignored; like every read, only a closed file is fatal.
void DataFile::Buffer(double) {
  g_code = 0;
  impl_->EnsureOpen("ERROR IN BUFFER");
}

void DataFile::DropBuffer() {
  g_code = 0;
}

bool DataFile::is_open() const {
  return impl_->open;
}
const FileDecl& DataFile::decl() const {
  return impl_->decl;
}
const std::string& DataFile::dir() const {
  return impl_->dir;
}
Env* DataFile::env() const {
  return impl_->env;
}

bool DataFile::HasRecord(int32_t record_number) {
  Impl& im = *impl_;
  // A closed file gives false rather than a fatal error.
  if (!im.open) return false;
  bool live = false;
  im.Run("ERROR FROM GET", [&] {
    Impl::Locked lock(im);
    live = im.Live(record_number);
  });
  return live;
}

int32_t DataFile::RecordCount() {
  Impl& im = *impl_;
  if (!im.open) return 0;
  int32_t n = 0;
  // When the header is unchanged the cached header answers without the lock.
  if (im.HeaderUnchanged()) {
    n = int32_t(im.cache.header().live);
  } else {
    im.Run("ERROR IN EOF", [&] {
      Impl::Locked lock(im);
      n = int32_t(im.work.live);
    });
  }
  return n;
}

uint64_t DataFile::ChangeStamp() {
  Impl& im = *impl_;
  if (!im.open) return 0;
  // The salt is multiplied by the constant (wrapping modulo 2^64) and XORed with the change
  // sequence; a salt of 0 gives the sequence alone.
  auto stamp = [](const fmt::DatHeader& h) { return h.seq ^ (h.salt * 0x9E3779B97F4A7C15ULL); };
  uint64_t s = 0;
  if (im.HeaderUnchanged()) {
    s = stamp(im.cache.header());
  } else {
    im.Run("ERROR IN EOF", [&] {
      Impl::Locked lock(im);
      s = stamp(im.work);
    });
  }
  return s;
}

bool DataFile::EnsureRecordOne(const uint8_t* record) {
  Impl& im = *impl_;
  if (!im.open) return false;
  bool wrote = false;
  im.Run("FILE SYSTEM ERROR IN ADD", [&] {
    Impl::Locked lock(im);
    // Does nothing when slot 1 exists and is live.
    if (im.work.high >= 1 && im.ReadSlot(1)[0] == kLive) return;
    // An empty file simply grows to hold record 1.
    if (im.work.high == 0) {
      im.work.high = 1;
    } else {
      // Record 1 was deleted: take it out of the free list.
      uint32_t prev = 0;
      for (uint32_t r = im.work.free_head, steps = 0; r != 0; ++steps) {
        // A walk longer than the highest record number means the list loops: damage 47.
        if (steps > im.work.high) Damaged(kInvalidRecordDeclaration);
        Bytes s = im.ReadSlot(int32_t(r));
        uint32_t next = Get32(s.data() + 4);
        if (r == 1) {
          // prev 0 means record 1 is the head, so the head moves past it.
          if (prev == 0) {
            im.work.free_head = next;
          } else {
            Bytes p = im.ReadSlot(int32_t(prev));
            // Rewrites the predecessor, unchanged except that its link now skips record 1.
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
    // The notes are blank, or null when the declaration has none.
    im.WriteNotes(1, im.nlen ? blank.data() : nullptr);
    for (int k = 0; k < im.nkeys; ++k) Impl::Tree(im, k).Insert(im.Entry(k, record, 1));
    im.Commit();
    wrote = true;
  });
  // Cleared after Run, so the error code is 0 afterwards when the file is open, whether or not
  // anything was written.
  g_code = 0;
  return wrote;
}

std::vector<std::string> DataFile::CheckIntegrity() {
  return impl_->CheckFiles({});
}

void DataFile::RebuildKeys() {
  Impl& im = *impl_;
  const char* text = "Unable to Rebuild Keys";
  bool was_open = im.open;
  im.Run(text, [&] {
    if (!was_open) {
      // A closed file is opened for the rebuild alone; an open code that is not 0 becomes a
      // failure, reported as fatal under "Unable to Rebuild Keys".
      int code = im.OpenFiles(true);
      if (code != 0) throw StoreError{code, 0};
    }
    Impl::Locked lock(im);
    im.RebuildLocked();
  });
  // The file is closed again only when this call opened it.
  if (!was_open) im.CloseFiles();
}

std::vector<std::string> DataFile::Repair() {
  Impl& im = *impl_;
  std::vector<std::string> did;
  im.Run("Unable to Repair", [&] { did = im.RepairFiles(); });
  // The file is closed afterwards even when it was open before.
  im.CloseFiles();
  return did;
}

std::vector<std::string> CheckIntegrity(
    const FileDecl& decl, const std::string& dir, Env* env,
    const std::function<void(int32_t, const uint8_t*)>& each_record) {
  // The record and notes buffers exist only for the check, sized from the declaration; the file
  // uses the friend access to reach the check that the member version calls.
  std::vector<uint8_t> rec(size_t(decl.record_len()));
  std::vector<char> notes(size_t(decl.notes_len));
  DataFile f(decl, rec.data(), decl.notes_len ? notes.data() : nullptr, dir, env);
  return f.impl_->CheckFiles(each_record);
}

}  // namespace vox::store
