// The engine under its file lock: taking it and loading the state the files are
// in, recovery after the wait limit, and record holds.
#include "store/internal/engine_impl.h"

namespace vox::store {

using namespace fmt;  // the file layout

void DataFile::Impl::LockFile() {
  WaitState w;
  LockOnly(w);
  LoadState();
  if (w.recovering) FinishRecovery();
}

void DataFile::Impl::LoadState() {
  ReadHeader();
  if (!cache.valid() || std::memcmp(&hdr, &cache.header(), sizeof hdr) != 0) {
    if (file_lock.network() && cache.valid()) file_lock.RefreshOthers();  // else done at the lock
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
  file_lock.FlushWritten();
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
