// An Env for the benchmarks that counts and times the calls the store makes of
// the system's own Env, by the system call each stands for: fdatasync, pwrite,
// pread, fcntl (locks), fstat, ftruncate, and the rest (open, rename, unlink,
// the network refresh, statfs); the journal's syncs apart from the other files'.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/env.h"

namespace vox::bench {

// How many calls of each kind, and the wall time spent in them (ns).
struct SysCounts {
  // kSync: the journal's fdatasync; kSyncFiles: the other files' and the folder's
  // (checkpoints, and a set's creation).
  enum Kind { kSync, kSyncFiles, kWrite, kRead, kLock, kStat, kTruncate, kOther, kKinds };
  int64_t calls[kKinds] = {};
  int64_t ns[kKinds] = {};
  int64_t written_bytes = 0;

  SysCounts operator-(const SysCounts& o) const {
    SysCounts d;
    for (int k = 0; k < kKinds; ++k) {
      d.calls[k] = calls[k] - o.calls[k];
      d.ns[k] = ns[k] - o.ns[k];
    }
    d.written_bytes = written_bytes - o.written_bytes;
    return d;
  }
};

// Counts one call of a kind and times it.
template <class F>
auto Counted(SysCounts& c, SysCounts::Kind k, F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  auto rc = f();
  c.ns[k] +=
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  ++c.calls[k];
  return rc;
}

class CountingEnv final : public platform::Env {
 public:
  SysCounts counts;

  int Open(const std::string& path, platform::OpenMode mode,
           std::unique_ptr<platform::EnvFile>* file) override;
  int Rename(const std::string& a, const std::string& b) override {
    return Counted(counts, SysCounts::kOther, [&] { return base_->Rename(a, b); });
  }
  int Unlink(const std::string& p) override {
    return Counted(counts, SysCounts::kOther, [&] { return base_->Unlink(p); });
  }
  int SyncDir(const std::string& d) override {
    return Counted(counts, SysCounts::kSyncFiles, [&] { return base_->SyncDir(d); });
  }
  bool Exists(const std::string& p) override {
    return Counted(counts, SysCounts::kOther, [&] { return base_->Exists(p); });
  }
  int NameIdentity(const std::string& p, platform::FileId* id, uint64_t* size) override {
    return Counted(counts, SysCounts::kOther, [&] { return base_->NameIdentity(p, id, size); });
  }
  void SleepMs(int ms) override { base_->SleepMs(ms); }
  int64_t NowMs() override { return base_->NowMs(); }
  bool SharedPageCache(const std::string& d) override {
    return Counted(counts, SysCounts::kOther, [&] { return base_->SharedPageCache(d); });
  }
  std::string LockWarning(const std::string& d) override { return base_->LockWarning(d); }

 private:
  platform::Env* base_ = platform::DefaultEnv();
};

class CountingFile final : public platform::EnvFile {
 public:
  CountingFile(SysCounts& c, std::unique_ptr<platform::EnvFile> base, bool journal)
      : c_(c), base_(std::move(base)), journal_(journal) {}
  int Read(uint64_t off, void* buf, size_t n, size_t* got) override {
    return Counted(c_, SysCounts::kRead, [&] { return base_->Read(off, buf, n, got); });
  }
  int Write(uint64_t off, const void* buf, size_t n) override {
    c_.written_bytes += static_cast<int64_t>(n);
    return Counted(c_, SysCounts::kWrite, [&] { return base_->Write(off, buf, n); });
  }
  int Sync() override {
    return Counted(c_, journal_ ? SysCounts::kSync : SysCounts::kSyncFiles,
                   [&] { return base_->Sync(); });
  }
  int Size(uint64_t* size) override {
    return Counted(c_, SysCounts::kStat, [&] { return base_->Size(size); });
  }
  int Truncate(uint64_t size) override {
    return Counted(c_, SysCounts::kTruncate, [&] { return base_->Truncate(size); });
  }
  int TryLock(uint64_t off) override {
    return Counted(c_, SysCounts::kLock, [&] { return base_->TryLock(off); });
  }
  int LockWait(uint64_t off, int wait_ms) override {
    return Counted(c_, SysCounts::kLock, [&] { return base_->LockWait(off, wait_ms); });
  }
  int Unlock(uint64_t off) override {
    return Counted(c_, SysCounts::kLock, [&] { return base_->Unlock(off); });
  }
  int LockedElsewhere(uint64_t off, bool* locked) override {
    return Counted(c_, SysCounts::kLock, [&] { return base_->LockedElsewhere(off, locked); });
  }
  int Refresh() override {
    return Counted(c_, SysCounts::kOther, [&] { return base_->Refresh(); });
  }
  int DropCached(uint64_t off, uint64_t n) override {
    return Counted(c_, SysCounts::kOther, [&] { return base_->DropCached(off, n); });
  }
  int Identity(platform::FileId* id) override {
    return Counted(c_, SysCounts::kOther, [&] { return base_->Identity(id); });
  }
  // The system's view of the file's first bytes, as the store uses it: reading
  // it is no system call, so nothing is counted.
  const volatile uint8_t* View(size_t n) override { return base_->View(n); }

 private:
  SysCounts& c_;
  std::unique_ptr<platform::EnvFile> base_;
  bool journal_;
};

inline int CountingEnv::Open(const std::string& path, platform::OpenMode mode,
                             std::unique_ptr<platform::EnvFile>* file) {
  std::unique_ptr<platform::EnvFile> f;
  int rc = Counted(counts, SysCounts::kOther, [&] { return base_->Open(path, mode, &f); });
  if (rc != 0) return rc;
  const bool journal = path.size() >= 4 && path.compare(path.size() - 4, 4, ".JNL") == 0;
  file->reset(new CountingFile(counts, std::move(f), journal));
  return 0;
}

}  // namespace vox::bench
