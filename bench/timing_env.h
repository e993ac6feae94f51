// An Env for the benchmarks: the system's own, with every wait for the file lock
// and for a hold timed, and the time the file lock was held; it can also make the
// engine take a local folder for a network one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "store/internal/format.h"

namespace vox::bench {

using platform::Env;
using platform::EnvFile;
using platform::OpenMode;

inline int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct LockTimes {
  std::vector<int64_t> lock_wait_us;  // from the first attempt to the lock, per operation
  std::vector<int64_t> in_lock_us;    // from the lock to its release
  std::vector<int64_t> hold_wait_us;  // waits for a hold (only those that waited)
  // Per operation: how many operations of other stations took the file lock
  // while this one waited for it (with waiters served in turn, at most the
  // number of other stations).
  std::vector<int64_t> overtaken;
};

class TimingEnv final : public Env {
 public:
  explicit TimingEnv(bool force_network = false, std::atomic<int64_t>* grants = nullptr)
      : grants(grants), force_network_(force_network) {}
  LockTimes times;
  std::atomic<int64_t>* grants;  // file locks granted to all stations (shared memory)

  int Open(const std::string& path, OpenMode mode, std::unique_ptr<EnvFile>* file) override;
  int Rename(const std::string& a, const std::string& b) override { return base_->Rename(a, b); }
  int Unlink(const std::string& p) override { return base_->Unlink(p); }
  int SyncDir(const std::string& d) override { return base_->SyncDir(d); }
  bool Exists(const std::string& p) override { return base_->Exists(p); }
  int NameIdentity(const std::string& p, platform::FileId* id, uint64_t* size) override {
    return base_->NameIdentity(p, id, size);
  }
  void SleepMs(int ms) override { base_->SleepMs(ms); }
  int64_t NowMs() override { return base_->NowMs(); }
  bool SharedPageCache(const std::string& d) override {
    return !force_network_ && base_->SharedPageCache(d);
  }
  std::string LockWarning(const std::string& d) override { return base_->LockWarning(d); }

 private:
  Env* base_ = platform::DefaultEnv();
  bool force_network_;
};

class TimingFile final : public EnvFile {
 public:
  TimingFile(TimingEnv& env, std::unique_ptr<EnvFile> base, bool journal)
      : env_(env), base_(std::move(base)), journal_(journal) {}
  int Read(uint64_t off, void* buf, size_t n, size_t* got) override { return base_->Read(off, buf, n, got); }
  int Write(uint64_t off, const void* buf, size_t n) override { return base_->Write(off, buf, n); }
  int Sync() override { return base_->Sync(); }
  int Size(uint64_t* size) override { return base_->Size(size); }
  int Truncate(uint64_t size) override { return base_->Truncate(size); }
  int TryLock(uint64_t off) override {
    Attempt();
    return Took(off, base_->TryLock(off));
  }
  int LockWait(uint64_t off, int wait_ms) override {
    Attempt();
    return Took(off, base_->LockWait(off, wait_ms));
  }
  int Unlock(uint64_t off) override {
    int rc = base_->Unlock(off);
    if (journal_ && off == store::fmt::kFileLockByte && locked_at_ >= 0) {
      env_.times.in_lock_us.push_back(NowUs() - locked_at_);
      locked_at_ = -1;
    }
    return rc;
  }
  int LockedElsewhere(uint64_t off, bool* locked) override { return base_->LockedElsewhere(off, locked); }
  int Refresh() override { return base_->Refresh(); }
  int DropCached(uint64_t off, uint64_t n) override { return base_->DropCached(off, n); }
  int Identity(platform::FileId* id) override { return base_->Identity(id); }
  const volatile uint8_t* View(size_t n) override { return base_->View(n); }

 private:
  void Attempt() {
    ++attempts_;
    if (start_ >= 0) return;
    start_ = NowUs();
    if (env_.grants) grants_at_start_ = env_.grants->load();
  }

  // Notes a lock taken (rc 0) at off: the file lock, or a hold after a wait. A
  // hold taken at the first try under the file lock is no wait.
  int Took(uint64_t off, int rc) {
    bool file_lock = journal_ && off == store::fmt::kFileLockByte;
    if (rc == 0) {
      int64_t now = NowUs();
      if (file_lock) {
        env_.times.lock_wait_us.push_back(now - start_);
        if (env_.grants) env_.times.overtaken.push_back(env_.grants->fetch_add(1) - grants_at_start_);
        locked_at_ = now;
      } else if (!journal_ && off > store::fmt::kHoldBase && attempts_ > 1) {
        env_.times.hold_wait_us.push_back(now - start_);
      }
      if (file_lock || !journal_) {  // the way in to the file lock is part of its wait
        start_ = -1;
        attempts_ = 0;
      }
    }
    return rc;
  }

  TimingEnv& env_;
  std::unique_ptr<EnvFile> base_;
  bool journal_;
  // start_: the first attempt of the acquisition under way (on the journal the
  // way in to the file lock comes first and counts as waiting).
  int64_t start_ = -1, locked_at_ = -1, grants_at_start_ = 0;
  int attempts_ = 0;
};

inline int TimingEnv::Open(const std::string& path, OpenMode mode, std::unique_ptr<EnvFile>* file) {
  std::unique_ptr<EnvFile> f;
  int rc = base_->Open(path, mode, &f);
  if (rc != 0) return rc;
  bool journal = path.size() >= 4 && path.compare(path.size() - 4, 4, ".JNL") == 0;
  file->reset(new TimingFile(*this, std::move(f), journal));
  return 0;
}

}  // namespace vox::bench
