// The file lock and the state loaded under it, the waits, record holds, and the
// extra locks and flushes of a network folder.
#include <random>

#include "store/internal/engine_impl.h"

namespace vox::store {

using namespace fmt;  // the file layout

int DataFile::Impl::UntilTick(WaitState& w) {
  int64_t now = env->NowMs();
  if (w.start < 0) {
    w.start = now;
    w.last = now;
  }
  return int(std::clamp<int64_t>(1000 - (now - w.last), 1, 1000));
}

void DataFile::Impl::Tick(WaitState& w) {
  int64_t now = env->NowMs();
  if (now - w.last >= 1000) {
    w.last = now;
    if (GetHooks().waiting) GetHooks().waiting();
  }
  if (g_wait_limit > 0 && !g_recovered && !w.recovering &&
      now - w.start > int64_t(g_wait_limit) * 1000) {
    w.recovering = true;
    if (GetHooks().recovery) GetHooks().recovery(true, decl.data_name);
  }
}

int DataFile::Impl::WaitStep(EnvFile* f, uint64_t off, WaitState& w) {
  int until_tick = UntilTick(w);
  int rc;
  if (network) {
    rc = f->TryLock(off);
    if (rc == EAGAIN) {
      // 5 to 15 ms, so that pollers do not keep step with one another.
      if (poll_seed == 0) poll_seed = std::random_device{}() | 1u;
      poll_seed = poll_seed * 1103515245u + 12345u;
      env->SleepMs(std::min(until_tick, 5 + int((poll_seed >> 16) % 11)));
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

void DataFile::Impl::WaitLock(EnvFile* f, uint64_t off, WaitState& w) {
  while (WaitStep(f, off, w) != 0) {
  }
}

void DataFile::Impl::LockFile() {
  WaitState w;
  LockOnly(w);
  LoadState();
  if (w.recovering) FinishRecovery();
}

void DataFile::Impl::LockOnly(WaitState& w) {
  if (network) {
    WaitLock(jnl.get(), kFileLockByte, w);
  } else {
    // Through the gate: queued in the kernel, the station that just gave the
    // file lock up cannot take it straight back past the one waiting for it.
    WaitLock(jnl.get(), kGateByte, w);
    try {
      WaitLock(jnl.get(), kFileLockByte, w);
    } catch (...) {
      jnl->Unlock(kGateByte);
      throw;
    }
    jnl->Unlock(kGateByte);
  }
  locked = true;
  if (!network) return;
  for (int id = 0; id < FileCount(); ++id) {
    EnvFile* f = File(id);
    if (!f) continue;
    WaitLock(f, kCoherenceByte, w);
    companions.push_back(f);
  }
  // The data file is read afresh at every lock; the others when its header
  // shows a change (LoadState) or when nothing is cached yet.
  if (dat) Check(dat->Refresh());
  if (!cache.valid()) RefreshOthers();
}

void DataFile::Impl::RefreshOthers() {
  for (int id = 1; id < FileCount(); ++id)
    if (EnvFile* f = File(id)) Check(f->Refresh());
  Check(jnl->Refresh());
}

void DataFile::Impl::WarnIfUnlockable() {
  static bool warned = false;
  if (!network || warned) return;
  std::string why = env->LockWarning(dir);
  if (why.empty()) return;
  warned = true;
  if (GetHooks().notice)
    GetHooks().notice("Warning", {decl.data_name + " lies in a folder whose file locks",
                        "cannot reach other machines (" + why + ").",
                        "Stations on other machines sharing it can",
                        "overwrite each other's changes: use this folder",
                        "from one machine only."});
}

void DataFile::Impl::FlushWritten() {
  for (size_t id = 0; id < dirty.size(); ++id) {
    if (!dirty[id]) continue;
    if (EnvFile* f = File(int(id))) Check(f->Sync());
    dirty[id] = 0;
  }
}

void DataFile::Impl::UnlockFile() {
  for (auto it = companions.rbegin(); it != companions.rend(); ++it) (*it)->Unlock(kCoherenceByte);
  companions.clear();
  dirty.clear();
  if (locked && jnl) jnl->Unlock(kFileLockByte);
  locked = false;
}

void DataFile::Impl::LoadState() {
  ReadHeader();
  if (!cache.valid() || std::memcmp(&hdr, &cache.header(), sizeof hdr) != 0) {
    if (network && cache.valid()) RefreshOthers();  // else done at the lock
    cache.Clear();
    cache.SetHeader(hdr);
  }
  if (hdr.flags & kBusy) {
    RecoverInterrupted();
    cache.Clear();
    cache.SetHeader(hdr);
  }
  if ((hdr.flags & kKeysInvalid) && nkeys > 0 && keys.size() == size_t(nkeys)) RebuildLocked();
  work = hdr;
  FlushWritten();
}

void DataFile::Impl::FinishRecovery() {
  try {
    RebuildLocked();
  } catch (const StoreError& e) {
    throw StoreError{e.code, e.err, "Unable to Rebuild Keys"};
  }
  if (GetHooks().recovery) GetHooks().recovery(false, decl.data_name);
  g_recovered = true;
}

bool DataFile::Impl::HeldElsewhere(int32_t rn) {
  bool locked_by_other = false;
  Check(dat->LockedElsewhere(kHoldBase + uint64_t(rn), &locked_by_other));
  return locked_by_other;
}

void DataFile::Impl::DropHold() {
  if (held != 0 && dat) dat->Unlock(kHoldBase + uint64_t(held));
  held = 0;
}

}  // namespace vox::store
