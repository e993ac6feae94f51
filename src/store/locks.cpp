// The file lock: the waits, the gate, and the refreshes and flushes of a
// network folder.
#include <algorithm>
#include <random>

#include "store/hooks.h"
#include "store/internal/file_lock.h"
#include "store/internal/format.h"

namespace vox::store {

using namespace fmt;  // the file layout

FileLock::WaitState::~WaitState() {
  if (!told || !GetHooks().waited) return;
  try {
    GetHooks().waited();
  } catch (...) {  // the message stays; nothing to do about it here
  }
}

int FileLock::UntilTick(WaitState& w) {
  int64_t now = env_->NowMs();
  if (w.start < 0) {
    w.start = now;
    w.last = now;
  }
  return int(std::clamp<int64_t>(1000 - (now - w.last), 1, 1000));
}

void FileLock::Tick(WaitState& w) {
  int64_t now = env_->NowMs();
  if (now - w.last >= 1000) {
    w.last = now;
    w.told = true;
    if (GetHooks().waiting) GetHooks().waiting();
  }
  if (g_wait_limit > 0 && !g_recovered && !w.recovering &&
      now - w.start > int64_t(g_wait_limit) * 1000) {
    w.recovering = true;
    if (GetHooks().recovery) GetHooks().recovery(true, data_name_);
  }
}

int FileLock::WaitStep(EnvFile* f, uint64_t off, WaitState& w) {
  int until_tick = UntilTick(w);
  int rc;
  if (network_) {
    rc = f->TryLock(off);
    if (rc == EAGAIN) {
      // 5 to 15 ms, so that pollers do not keep step with one another.
      if (poll_seed_ == 0) poll_seed_ = std::random_device{}() | 1u;
      poll_seed_ = poll_seed_ * 1103515245u + 12345u;
      env_->SleepMs(std::min(until_tick, 5 + int((poll_seed_ >> 16) % 11)));
    }
  } else {
    rc = f->LockWait(off, until_tick);
  }
  if (rc == 0 || rc == EAGAIN) {
    if (rc == EAGAIN) Tick(w);
    return rc;
  }
  throw StoreError{0, rc};
}

void FileLock::WaitLock(EnvFile* f, uint64_t off, WaitState& w) {
  while (WaitStep(f, off, w) != 0) {
  }
}

void FileLock::Lock(WaitState& w, bool refresh_all) {
  EnvFile* jnl = jnl_.get();
  if (network_) {
    WaitLock(jnl, kFileLockByte, w);
  } else {
    // Through the gate: queued in the kernel, the station that just gave the
    // file lock up cannot take it straight back past the one waiting for it.
    WaitLock(jnl, kGateByte, w);
    try {
      WaitLock(jnl, kFileLockByte, w);
    } catch (...) {
      jnl->Unlock(kGateByte);
      throw;
    }
    jnl->Unlock(kGateByte);
  }
  locked_ = true;
  if (!network_) return;
  if (refresh_all) {
    RefreshAll();
  } else if (dat_) {
    Check(dat_->DropCached(0, kPage));
  }
}

void FileLock::RefreshAll() {
  for (int id = 0; id < file_count_; ++id)
    if (EnvFile* f = file_(id)) Check(f->Refresh());
  Check(jnl_->Refresh());
}

void FileLock::WarnIfUnlockable() {
  static bool warned = false;
  if (!network_ || warned) return;
  std::string why = env_->LockWarning(dir_);
  if (why.empty()) return;
  warned = true;
  if (GetHooks().notice)
    GetHooks().notice("Warning", {data_name_ + " lies in a folder whose file locks",
                        "cannot reach other machines (" + why + ").",
                        "Stations on other machines sharing it can",
                        "overwrite each other's changes: use this folder",
                        "from one machine only."});
}

void FileLock::FlushWritten() {
  for (size_t id = 0; id < dirty_.size(); ++id) {
    if (!dirty_[id]) continue;
    if (EnvFile* f = file_(int(id))) Check(f->Sync());
    dirty_[id] = 0;
  }
}

void FileLock::Unlock() {
  dirty_.clear();
  if (locked_ && jnl_) jnl_->Unlock(kFileLockByte);
  locked_ = false;
}

}  // namespace vox::store
