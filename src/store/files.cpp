// The engine's files by id: written directly (noted for a network folder's
// flush), and read as the operation sees them, through its pending writes.
#include "store/internal/engine_impl.h"

namespace vox::store {

EnvFile* DataFile::Impl::File(int id) {
  if (id == kDatId) return dat.get();
  if (id == kMemId) return mem.get();
  size_t k = static_cast<size_t>(id - KeyId(0));
  return k < keys.size() ? keys[k].get() : nullptr;
}

void DataFile::Impl::WriteFile(int id, uint64_t off, const void* src, size_t n) {
  RefuseUnsafeWrite();
  Check(File(id)->Write(off, src, n));
  file_lock.MarkWritten(id);
}

bool DataFile::Impl::Read(int id, uint64_t off, size_t n, uint8_t* dst) {
  const std::vector<uint32_t> touching = pending.Touching(id, off, n);
  if (!touching.empty()) {
    // The latest write that touches the bytes holds them all: nothing else to read.
    const Pending& last = pending[touching.back()];
    if (last.off <= off && off + n <= last.off + last.data.size()) {
      std::memcpy(dst, last.data.data() + (off - last.off), n);
      return true;
    }
  }
  bool ok = cache.ReadRaw(id, off, n, dst);
  for (uint32_t i : touching) {
    const Pending& p = pending[i];
    uint64_t lo = std::max(off, p.off), hi = std::min(off + n, p.off + p.data.size());
    std::memcpy(dst + (lo - off), p.data.data() + (lo - p.off), hi - lo);
  }
  return ok || !touching.empty();
}

void DataFile::Impl::Write(int id, uint64_t off, Bytes data) {
  pending.Put(id, off, std::move(data));
}

}  // namespace vox::store
