// The files of the set and the block cache: reads see the operation's pending
// writes; cached blocks are patched as they are written.
#include "store/internal/engine_impl.h"

namespace vox::store {

using namespace fmt;  // the file layout

void DataFile::Impl::SetCacheHeader(const DatHeader& h) {
  cache_hdr = h;
  cache_valid = true;
  ++gen;
}

void DataFile::Impl::InvalidateCache() {
  ClearCache();
  cache_valid = false;
  ++gen;
}

bool DataFile::Impl::FindAhead() {
  if (ahead.gen != gen) {
    ahead.found = FindNext(&ahead.rn, &ahead.entry, &ahead.leaf, &ahead.idx);
    ahead.gen = gen;
  }
  return ahead.found;
}

EnvFile* DataFile::Impl::File(int id) {
  if (id == kDatId) return dat.get();
  if (id == kMemId) return mem.get();
  size_t k = static_cast<size_t>(id - KeyId(0));
  return k < keys.size() ? keys[k].get() : nullptr;
}

void DataFile::Impl::WriteFile(int id, uint64_t off, const void* src, size_t n) {
  Check(File(id)->Write(off, src, n));
  if (network) {
    if (dirty.size() <= size_t(id)) dirty.resize(size_t(id) + 1, 0);
    dirty[size_t(id)] = 1;
  }
}

void DataFile::Impl::ClearCache() {
  cache.clear();
  index.clear();
  cache_bytes = 0;
}

void DataFile::Impl::Index(int id, uint64_t b, const Bytes* blk) {
  if (b >= kIndexed) return;
  if (index.size() <= size_t(id)) index.resize(size_t(id) + 1);
  auto& ix = index[size_t(id)];
  if (ix.size() <= b) ix.resize(std::max<size_t>(size_t(b) + 1, ix.size() * 2));
  ix[b] = blk ? BlockRef{blk->data(), blk->size()} : BlockRef{};
}

const Bytes& DataFile::Impl::Insert(int id, uint64_t b, Bytes blk) {
  cache_bytes += kPage;
  const Bytes& in = cache.insert_or_assign((uint64_t(id) << 40) | b, std::move(blk)).first->second;
  Index(id, b, &in);
  return in;
}

const Bytes& DataFile::Impl::Block(int id, uint64_t b) {
  uint64_t key = (uint64_t(id) << 40) | b;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  if (cache_bytes > (64u << 20)) ClearCache();
  Bytes blk(kPage);
  size_t got = 0;
  Check(File(id)->Read(b * kPage, blk.data(), kPage, &got));
  blk.resize(got);
  return Insert(id, b, std::move(blk));
}

bool DataFile::Impl::ReadRaw(int id, uint64_t off, size_t n, uint8_t* dst) {
  while (n > 0) {
    uint64_t b = off / kPage;
    size_t in = static_cast<size_t>(off % kPage);
    size_t take = std::min<size_t>(n, kPage - in);
    const Bytes& blk = Block(id, b);
    if (blk.size() < in + take) return false;
    std::memcpy(dst, blk.data() + in, take);
    dst += take;
    off += take;
    n -= take;
  }
  return true;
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
  bool ok = ReadRaw(id, off, n, dst);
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

void DataFile::Impl::CacheWritten(int id, uint64_t off, const uint8_t* src, size_t n) {
  // Without unlocked reads (a network folder) a first pass is made under the lock
  // anyway: nothing to gain there.
  if (network || !unlocked_reads || n == 0) return;
  uint64_t size = 0;
  bool sized = false;
  for (uint64_t b = off / kPage; b * kPage < off + n; ++b) {
    uint64_t lo = b * kPage;
    if (lo < off || CachedBlock(id, b).p) continue;  // written from mid-block, or patched
    uint64_t hi = std::min(off + n, lo + kPage);
    if (hi < lo + kPage) {
      // A partial block is the whole block only when the file ends at or before
      // its start (an append); its size is asked once per write, and only here.
      if (!sized) {
        if (File(id)->Size(&size) != 0) return;
        sized = true;
      }
      if (size > lo) continue;
    }
    if (cache_bytes + kPage > (64u << 20)) return;
    Insert(id, b, Bytes(src + (lo - off), src + (hi - off)));
  }
}

void DataFile::Impl::PatchCache(int id, uint64_t off, const uint8_t* src, size_t n) {
  for (uint64_t b = off / kPage; b * kPage < off + n; ++b) {
    auto it = cache.find((uint64_t(id) << 40) | b);
    if (it == cache.end()) continue;
    uint64_t lo = std::max(off, b * kPage), hi = std::min(off + n, (b + 1) * kPage);
    size_t in = static_cast<size_t>(lo - b * kPage);
    if (in > it->second.size()) {
      cache.erase(it);
      Index(id, b, nullptr);
      continue;
    }
    if (it->second.size() < in + (hi - lo)) {
      it->second.resize(in + (hi - lo));
      Index(id, b, &it->second);
    }
    std::memcpy(it->second.data() + in, src + (lo - off), hi - lo);
  }
}

}  // namespace vox::store
