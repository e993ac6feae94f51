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
  Check(File(id)->Write(off, src, n));
  file_lock.MarkWritten(id);
}

bool DataFile::Impl::Read(int id, uint64_t off, size_t n, uint8_t* dst) {
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    if (it->file != id || it->off + it->data.size() <= off || off + n <= it->off) continue;
    if (it->off <= off && off + n <= it->off + it->data.size()) {
      std::memcpy(dst, it->data.data() + (off - it->off), n);
      return true;
    }
    break;
  }
  bool ok = cache.ReadRaw(id, off, n, dst);
  bool patched = false;
  for (const auto& p : pending) {
    if (p.file != id || p.off + p.data.size() <= off || off + n <= p.off) continue;
    uint64_t lo = std::max(off, p.off), hi = std::min(off + n, p.off + p.data.size());
    std::memcpy(dst + (lo - off), p.data.data() + (lo - p.off), hi - lo);
    patched = true;
  }
  return ok || patched;
}

void DataFile::Impl::Write(int id, uint64_t off, Bytes data) {
  for (auto& p : pending) {
    if (p.file == id && p.off == off && p.data.size() == data.size()) {
      p.data = std::move(data);
      return;
    }
  }
  pending.push_back({id, off, std::move(data)});
}

}  // namespace vox::store
