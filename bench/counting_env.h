// An Env for the benchmarks that counts the calls the store makes of the system's
// own Env, by the system call each stands for: fdatasync, pwrite, pread, fcntl
// (locks), fstat, ftruncate, and the rest (open, rename, unlink, the folder's
// sync, the network refresh, statfs).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/env.h"

namespace vox::bench {

struct SysCounts {
  int64_t sync = 0, write = 0, read = 0, lock = 0, stat = 0, truncate = 0, other = 0;
  int64_t written_bytes = 0;

  SysCounts operator-(const SysCounts& o) const {
    return {sync - o.sync,         write - o.write, read - o.read, lock - o.lock, stat - o.stat,
            truncate - o.truncate, other - o.other, written_bytes - o.written_bytes};
  }
};

class CountingEnv final : public platform::Env {
 public:
  SysCounts counts;

  int Open(const std::string& path, platform::OpenMode mode, std::unique_ptr<platform::EnvFile>* file) override;
  int Rename(const std::string& a, const std::string& b) override { return ++counts.other, base_->Rename(a, b); }
  int Unlink(const std::string& p) override { return ++counts.other, base_->Unlink(p); }
  int SyncDir(const std::string& d) override { return ++counts.sync, base_->SyncDir(d); }
  bool Exists(const std::string& p) override { return ++counts.other, base_->Exists(p); }
  void SleepMs(int ms) override { base_->SleepMs(ms); }
  int64_t NowMs() override { return base_->NowMs(); }
  bool SharedPageCache(const std::string& d) override { return ++counts.other, base_->SharedPageCache(d); }
  std::string LockWarning(const std::string& d) override { return base_->LockWarning(d); }

 private:
  platform::Env* base_ = platform::DefaultEnv();
};

class CountingFile final : public platform::EnvFile {
 public:
  CountingFile(SysCounts& c, std::unique_ptr<platform::EnvFile> base) : c_(c), base_(std::move(base)) {}
  int Read(uint64_t off, void* buf, size_t n, size_t* got) override {
    ++c_.read;
    return base_->Read(off, buf, n, got);
  }
  int Write(uint64_t off, const void* buf, size_t n) override {
    ++c_.write;
    c_.written_bytes += static_cast<int64_t>(n);
    return base_->Write(off, buf, n);
  }
  int Sync() override { return ++c_.sync, base_->Sync(); }
  int Size(uint64_t* size) override { return ++c_.stat, base_->Size(size); }
  int Truncate(uint64_t size) override { return ++c_.truncate, base_->Truncate(size); }
  int TryLock(uint64_t off) override { return ++c_.lock, base_->TryLock(off); }
  int LockWait(uint64_t off, int wait_ms) override { return ++c_.lock, base_->LockWait(off, wait_ms); }
  int Unlock(uint64_t off) override { return ++c_.lock, base_->Unlock(off); }
  int LockedElsewhere(uint64_t off, bool* locked) override {
    return ++c_.lock, base_->LockedElsewhere(off, locked);
  }
  int Refresh() override { return ++c_.other, base_->Refresh(); }

 private:
  SysCounts& c_;
  std::unique_ptr<platform::EnvFile> base_;
};

inline int CountingEnv::Open(const std::string& path, platform::OpenMode mode,
                             std::unique_ptr<platform::EnvFile>* file) {
  ++counts.other;
  std::unique_ptr<platform::EnvFile> f;
  int rc = base_->Open(path, mode, &f);
  if (rc != 0) return rc;
  file->reset(new CountingFile(counts, std::move(f)));
  return 0;
}

}  // namespace vox::bench
