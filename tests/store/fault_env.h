// An Env that counts every change it is asked to make to the files (writes,
// truncations, renames, removals) and, at the Nth, either fails it with EIO or
// stops as a killed process would: that write lands only in part and every later
// change is silently lost. It also counts attempts to take the file lock, and can
// say that the folder lies on a network file system, so that tests can force the
// engine's locked and unlocked read paths. When tracing, it notes every lock, unlock,
// refresh, sync and write with the file's name, in order.
//
// Power loss: while it tracks durability, it keeps every change of a file's
// content that no fdatasync of that file has made durable yet (with the bytes it
// replaced), and every file created or renamed since the last sync of the folder.
// PowerLoss() then puts the files as a machine might find them after losing
// power: those changes undone, or only some of them kept.
#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "store/internal/format.h"

namespace vox::store::test {

using platform::DefaultEnv;
using platform::Env;
using platform::EnvFile;
using platform::OpenMode;

class FaultEnv final : public Env {
 public:
  // kPowerLoss stops as kCrash does; the test then calls PowerLoss().
  enum class Mode { kNone, kFail, kCrash, kPowerLoss };

  void Arm(Mode mode, int at) {
    mode_ = mode;
    at_ = at;
    changes_ = 0;
    crashed_ = false;
    triggered_ = false;
  }
  int changes() const { return changes_; }
  bool triggered() const { return triggered_; }

  // What becomes of the next change.
  enum class Step : uint8_t {
    kApply,    // made as asked
    kDrop,     // lost silently: the process is dead already
    kFail,     // refused with EIO
    kPartial,  // the process dies making it: a write lands only in part
  };
  Step NextStep() {
    if (crashed_) return Step::kDrop;
    int n = changes_++;
    if (mode_ == Mode::kNone || n != at_) return Step::kApply;
    triggered_ = true;
    if (mode_ == Mode::kFail) return Step::kFail;  // kCrash and kPowerLoss stop here
    crashed_ = true;
    return Step::kPartial;
  }
  bool crashed() const { return crashed_; }

  void SetSharedPageCache(bool shared) { shared_ = shared; }
  void SetLockWarning(std::string why) { lock_warning_ = std::move(why); }
  // Attempts to take the file lock (the journal's lock byte).
  int lock_calls() const { return lock_calls_; }
  void CountLock(uint64_t off) { lock_calls_ += off == fmt::kFileLockByte; }
  // Reads of whole blocks or more from the files (the header checks are smaller),
  // and reads of less.
  int block_reads() const { return block_reads_; }
  int small_reads() const { return small_reads_; }
  void CountRead(size_t n) {
    block_reads_ += n >= 4096;
    small_reads_ += n < 4096;
  }
  // Whether the files offer the system's views of their first bytes (off: the
  // engine reads the data file's header with a system call instead).
  void SetViews(bool on) { views_ = on; }
  bool views() const { return views_; }

  // ---- power loss ----------------------------------------------------------

  void TrackDurability() { tracking_ = true; }

  // Before a change of path's content lands (a write of data at off, or with
  // truncate a truncation to off): notes what it replaces.
  void Landing(const std::string& path, EnvFile& file, bool truncate, uint64_t off, const void* data, size_t n) {
    if (!tracking_) return;
    Change c;
    c.seq = seq_++;
    c.truncate = truncate;
    c.off = off;
    if (!truncate) c.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
    file.Size(&c.old_size);
    uint64_t end = truncate ? c.old_size : std::min<uint64_t>(off + n, c.old_size);
    if (end > off) {
      c.before.resize(end - off);
      size_t got = 0;
      file.Read(off, c.before.data(), c.before.size(), &got);
      c.before.resize(got);
    }
    unsynced_[path].push_back(std::move(c));
  }
  void Synced(const std::string& path) {
    if (!crashed_) unsynced_.erase(path);
  }

  // Which of the changes that were not durable survive: none; or every other
  // one (by the parity of their order) together with the folder's entries, or
  // without them.
  enum class Survivors { kNone, kEvenWithEntries, kOddWithoutEntries };

  void PowerLoss(Survivors keep) {
    for (auto& [path, changes] : unsynced_) {
      std::unique_ptr<EnvFile> f;
      if (base_->Open(path, OpenMode::kExisting, &f) != 0) continue;
      for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        f->Truncate(it->old_size);
        if (!it->before.empty()) f->Write(it->off, it->before.data(), it->before.size());
      }
      for (const auto& c : changes) {
        bool kept = keep != Survivors::kNone && (c.seq % 2 == 0) == (keep == Survivors::kEvenWithEntries);
        if (!kept) continue;
        if (c.truncate) {
          f->Truncate(c.off);
        } else {
          f->Write(c.off, c.data.data(), c.data.size());
        }
      }
    }
    unsynced_.clear();
    if (keep != Survivors::kEvenWithEntries) {
      for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->from.empty()) {
          base_->Unlink(it->to);
        } else {
          base_->Rename(it->to, it->from);
        }
      }
    }
    entries_.clear();
    tracking_ = false;
  }

  // Events "lock NAME at OFFSET", "unlock NAME at OFFSET", "refresh NAME",
  // "sync NAME" and "write NAME" while tracing (NAME without the folder).
  void Trace(bool on) {
    tracing_ = on;
    events_.clear();
  }
  const std::vector<std::string>& events() const { return events_; }
  void Note(const char* what, const std::string& name) {
    if (tracing_) events_.push_back(std::string(what) + " " + name);
  }

  int Open(const std::string& path, OpenMode mode, std::unique_ptr<EnvFile>* file) override;
  int Rename(const std::string& from, const std::string& to) override {
    Step s = NextStep();
    if (s == Step::kDrop || s == Step::kPartial) return 0;
    if (s == Step::kFail) return EIO;
    int rc = base_->Rename(from, to);
    if (rc == 0 && tracking_) {
      auto it = unsynced_.find(from);
      if (it != unsynced_.end()) {
        unsynced_[to] = std::move(it->second);
        unsynced_.erase(from);
      }
      entries_.push_back({from, to});
    }
    return rc;
  }
  int Unlink(const std::string& path) override {
    Step s = NextStep();
    if (s == Step::kDrop || s == Step::kPartial) return 0;
    if (s == Step::kFail) return EIO;
    return base_->Unlink(path);
  }
  int SyncDir(const std::string& dir) override {
    if (crashed_) return 0;
    entries_.clear();  // one folder in these tests
    return base_->SyncDir(dir);
  }
  bool Exists(const std::string& path) override { return base_->Exists(path); }
  int NameIdentity(const std::string& path, platform::FileId* id, uint64_t* size) override {
    return base_->NameIdentity(path, id, size);
  }
  void SleepMs(int ms) override { base_->SleepMs(ms); }
  int64_t NowMs() override { return base_->NowMs() + skew_ms_; }
  // Moves this env's clock on (a station that waited that long).
  void Advance(int64_t ms) { skew_ms_ += ms; }
  bool SharedPageCache(const std::string& dir) override {
    return shared_ ? *shared_ : base_->SharedPageCache(dir);
  }
  std::string LockWarning(const std::string& dir) override {
    return lock_warning_ ? *lock_warning_ : base_->LockWarning(dir);
  }

 private:
  Env* base_ = DefaultEnv();
  Mode mode_ = Mode::kNone;
  int at_ = -1, changes_ = 0;
  bool crashed_ = false, triggered_ = false;
  std::optional<bool> shared_;
  std::optional<std::string> lock_warning_;
  int lock_calls_ = 0;
  int block_reads_ = 0;
  int small_reads_ = 0;
  bool views_ = false;
  bool tracing_ = false;
  std::vector<std::string> events_;

  struct Change {
    uint64_t seq = 0;
    bool truncate = false;
    uint64_t off = 0;  // truncate: the new size
    std::vector<uint8_t> data, before;
    uint64_t old_size = 0;
  };
  struct Entry {
    std::string from, to;  // from empty: `to` was created
  };
  bool tracking_ = false;
  uint64_t seq_ = 0;
  int64_t skew_ms_ = 0;
  std::map<std::string, std::vector<Change>> unsynced_;
  std::vector<Entry> entries_;

  friend class FaultFile;
  void Created(const std::string& path) {
    if (tracking_) entries_.push_back({"", path});
  }
};

class FaultFile final : public EnvFile {
 public:
  FaultFile(FaultEnv& env, std::unique_ptr<EnvFile> base, std::string path)
      : env_(env), base_(std::move(base)), path_(std::move(path)), name_(path_.substr(path_.rfind('/') + 1)) {}
  int Read(uint64_t off, void* buf, size_t n, size_t* got) override {
    env_.CountRead(n);
    return base_->Read(off, buf, n, got);
  }
  int Write(uint64_t off, const void* buf, size_t n) override {
    env_.Note("write", name_);
    FaultEnv::Step s = env_.NextStep();
    if (s == FaultEnv::Step::kDrop) return 0;
    if (s == FaultEnv::Step::kFail) return EIO;
    if (s == FaultEnv::Step::kPartial) n /= 2;  // lands only in part
    if (n == 0) return 0;
    env_.Landing(path_, *base_, false, off, buf, n);
    return base_->Write(off, buf, n);
  }
  int Sync() override {
    env_.Note("sync", name_);
    if (env_.crashed()) return 0;
    int rc = base_->Sync();
    if (rc == 0) env_.Synced(path_);
    return rc;
  }
  int Size(uint64_t* size) override { return base_->Size(size); }
  int Truncate(uint64_t size) override {
    FaultEnv::Step s = env_.NextStep();
    if (s == FaultEnv::Step::kDrop || s == FaultEnv::Step::kPartial) return 0;
    if (s == FaultEnv::Step::kFail) return EIO;
    env_.Landing(path_, *base_, true, size, nullptr, 0);
    return base_->Truncate(size);
  }
  int TryLock(uint64_t off) override {
    env_.CountLock(off);
    int rc = base_->TryLock(off);
    if (rc == 0) env_.Note("lock", name_ + " at " + std::to_string(off));
    return rc;
  }
  int Unlock(uint64_t off) override {
    env_.Note("unlock", name_ + " at " + std::to_string(off));
    return base_->Unlock(off);
  }
  int LockedElsewhere(uint64_t off, bool* locked) override { return base_->LockedElsewhere(off, locked); }
  int LockWait(uint64_t off, int wait_ms) override {
    env_.CountLock(off);
    int rc = base_->LockWait(off, wait_ms);
    if (rc == 0) env_.Note("lock", name_ + " at " + std::to_string(off));
    return rc;
  }
  int Refresh() override {
    env_.Note("refresh", name_);
    return base_->Refresh();
  }
  int DropCached(uint64_t off, uint64_t n) override {
    env_.Note("drop", name_);
    return base_->DropCached(off, n);
  }
  int Identity(platform::FileId* id) override { return base_->Identity(id); }
  const volatile uint8_t* View(size_t n) override {
    return env_.views() ? base_->View(n) : nullptr;
  }

 private:
  FaultEnv& env_;
  std::unique_ptr<EnvFile> base_;
  std::string path_, name_;
};

inline int FaultEnv::Open(const std::string& path, OpenMode mode, std::unique_ptr<EnvFile>* file) {
  std::unique_ptr<EnvFile> f;
  bool existed = base_->Exists(path);
  if (mode == OpenMode::kTruncate) {
    Step s = NextStep();
    if (s == Step::kFail) return EIO;
    if (s != Step::kApply) mode = OpenMode::kCreate;  // the truncation is lost with the crash
  }
  if (mode == OpenMode::kTruncate && existed && tracking_) {
    // The emptying is a change of content like any other.
    std::unique_ptr<EnvFile> old;
    if (base_->Open(path, OpenMode::kExisting, &old) == 0) Landing(path, *old, true, 0, nullptr, 0);
  }
  int rc = base_->Open(path, mode, &f);
  if (rc == 0 && !existed) Created(path);
  if (rc == 0) file->reset(new FaultFile(*this, std::move(f), path));
  return rc;
}

}  // namespace vox::store::test
