// The engine under its file lock: taking it and loading the state the files are
// in, recovery after the wait limit, and record holds.
#include "store/internal/engine_impl.h"

namespace vox::store {

using namespace fmt;  // the file layout

void DataFile::Impl::LockFile() {
  lease_gen = 0;
  WaitState w;
  LockOnly(w);
  LoadState();
  if (w.recovering) FinishRecovery();
}

void DataFile::Impl::LoadState() {
  ReadHeader();
  if (!cache.valid() || std::memcmp(&hdr, &cache.header(), sizeof hdr) != 0) {
    if (file_lock.network() && cache.valid()) file_lock.RefreshAll();  // else done at the lock
    cache.Clear();
    cache.SetHeader(hdr);
  }
  CheckInPlace();
  if (hdr.flags & kBusy) {
    RecoverInterrupted();
    cache.Clear();
    cache.SetHeader(hdr);
  }
  if ((hdr.flags & kKeysInvalid) && nkeys > 0 && keys.size() == size_t(nkeys)) RebuildLocked();
  work = hdr;
  file_lock.FlushWritten();
}

void DataFile::Impl::CheckInPlace() {
  const int n = FileCount();
  // The size each file of the set must have at least (0: any).
  auto need = [&](int id) -> uint64_t {
    if (id == kDatId) return kSlotBase + uint64_t(hdr.high) * slot_size;
    if (id == kMemId) return kNotesBase + uint64_t(hdr.high) * uint64_t(nlen);
    return 0;
  };
  bool whole = true;
  for (int id = 0; id <= n && size_t(id) < opened_as.size(); ++id) {
    const bool journal = id == n;
    EnvFile* f = journal ? jnl.get() : File(id);
    if (!f) continue;
    const std::string path = journal ? JnlPath() : id == kDatId ? DatPath() : id == kMemId ? MemPath() : KeyPath(id - KeyId(0));
    platform::FileId now;
    uint64_t size = 0;
    int rc = opened_as[size_t(id)] ? env->NameIdentity(path, &now, &size) : ENOSYS;
    if (rc == ENOSYS) {
      if (need(id) > 0) Check(f->Size(&size));
    } else if (rc != 0 || now != *opened_as[size_t(id)]) {
      const std::string name = path.substr(path.rfind('/') + 1);
      throw StoreError{0, rc != 0 ? rc : ESTALE, nullptr,
                       name + " is no longer the file this station opened:\n" +
                           "it was removed, renamed or replaced meanwhile.\n" +
                           "Nothing more was written: start the program again"};
    }
    if (size < need(id)) whole = false;
  }
  if (whole) return;
  // Cut short: the journal makes it whole when it holds what is missing (a
  // power loss can take appends it still holds); else the replay refuses and
  // names the file, writing nothing.
  ReplayAll();
  cache.Clear();
  cache.SetHeader(hdr);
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
