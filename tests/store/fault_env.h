// An Env that counts every change it is asked to make to the files (writes,
// truncations, renames, removals) and, at the Nth, either fails it with EIO or
// stops as a killed process would: that write lands only in part and every later
// change is silently lost. It also counts lock attempts, and can say that the
// folder lies on a network file system or refuse to map files, so that tests can
// force the engine's locked and unlocked read paths. When tracing, it notes every
// lock, unlock, sync and write with the file's name, in order.
#pragma once

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"

namespace vox::store::test {

class FaultEnv final : public Env {
 public:
  enum class Mode { kNone, kFail, kCrash };

  void Arm(Mode mode, int at) {
    mode_ = mode;
    at_ = at;
    changes_ = 0;
    crashed_ = false;
    triggered_ = false;
  }
  int changes() const { return changes_; }
  bool triggered() const { return triggered_; }

  // 0: go ahead; 1: drop silently; -1: fail; 2: partial then crash.
  int Step() {
    if (crashed_) return 1;
    int n = changes_++;
    if (mode_ == Mode::kNone || n != at_) return 0;
    triggered_ = true;
    if (mode_ == Mode::kFail) return -1;
    crashed_ = true;
    return 2;
  }
  bool crashed() const { return crashed_; }

  void SetSharedPageCache(bool shared) { shared_ = shared; }
  void SetMapping(bool allowed) { mapping_ = allowed; }
  bool mapping() const { return mapping_; }
  int lock_calls() const { return lock_calls_; }
  void CountLock() { ++lock_calls_; }

  // Events "lock NAME at OFFSET", "unlock NAME at OFFSET", "sync NAME" and
  // "write NAME" while tracing (NAME without the folder).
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
    int s = Step();
    if (s == 1 || s == 2) return 0;
    if (s < 0) return EIO;
    return base_->Rename(from, to);
  }
  int Unlink(const std::string& path) override {
    int s = Step();
    if (s == 1 || s == 2) return 0;
    if (s < 0) return EIO;
    return base_->Unlink(path);
  }
  int SyncDir(const std::string& dir) override { return crashed_ ? 0 : base_->SyncDir(dir); }
  bool Exists(const std::string& path) override { return base_->Exists(path); }
  void SleepMs(int ms) override { base_->SleepMs(ms); }
  int64_t NowMs() override { return base_->NowMs(); }
  bool SharedPageCache(const std::string& dir) override {
    return shared_ ? *shared_ : base_->SharedPageCache(dir);
  }

 private:
  Env* base_ = DefaultEnv();
  Mode mode_ = Mode::kNone;
  int at_ = -1, changes_ = 0;
  bool crashed_ = false, triggered_ = false;
  std::optional<bool> shared_;
  bool mapping_ = true;
  int lock_calls_ = 0;
  bool tracing_ = false;
  std::vector<std::string> events_;
};

class FaultFile final : public EnvFile {
 public:
  FaultFile(FaultEnv& env, std::unique_ptr<EnvFile> base, std::string name)
      : env_(env), base_(std::move(base)), name_(std::move(name)) {}
  int Read(uint64_t off, void* buf, size_t n, size_t* got) override { return base_->Read(off, buf, n, got); }
  int Write(uint64_t off, const void* buf, size_t n) override {
    env_.Note("write", name_);
    int s = env_.Step();
    if (s == 1) return 0;
    if (s < 0) return EIO;
    if (s == 2) return n > 1 ? base_->Write(off, buf, n / 2) : 0;
    return base_->Write(off, buf, n);
  }
  int Sync() override {
    env_.Note("sync", name_);
    return env_.crashed() ? 0 : base_->Sync();
  }
  int Size(uint64_t* size) override { return base_->Size(size); }
  int Truncate(uint64_t size) override {
    int s = env_.Step();
    if (s == 1 || s == 2) return 0;
    if (s < 0) return EIO;
    return base_->Truncate(size);
  }
  int TryLock(uint64_t off) override {
    env_.CountLock();
    int rc = base_->TryLock(off);
    if (rc == 0) env_.Note("lock", name_ + " at " + std::to_string(off));
    return rc;
  }
  int Unlock(uint64_t off) override {
    env_.Note("unlock", name_ + " at " + std::to_string(off));
    return base_->Unlock(off);
  }
  int LockedElsewhere(uint64_t off, bool* locked) override { return base_->LockedElsewhere(off, locked); }
  const volatile uint8_t* MapShared(size_t n) override { return env_.mapping() ? base_->MapShared(n) : nullptr; }

 private:
  FaultEnv& env_;
  std::unique_ptr<EnvFile> base_;
  std::string name_;
};

inline int FaultEnv::Open(const std::string& path, OpenMode mode, std::unique_ptr<EnvFile>* file) {
  std::unique_ptr<EnvFile> f;
  if (mode == OpenMode::kTruncate) {
    int s = Step();
    if (s < 0) return EIO;
    if (s >= 1) mode = OpenMode::kCreate;  // the truncation is lost with the crash
  }
  int rc = base_->Open(path, mode, &f);
  if (rc == 0) file->reset(new FaultFile(*this, std::move(f), path.substr(path.rfind('/') + 1)));
  return rc;
}

}  // namespace vox::store::test
