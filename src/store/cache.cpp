// The block cache: blocks read on a miss, indexed for the reads without the
// lock, patched as the files are written, and read ahead in runs.
#include "store/internal/block_cache.h"

namespace vox::store {

using namespace fmt;  // the file layout

void BlockCache::Clear() {
  blocks_.clear();
  index_.clear();
  bytes_ = 0;
}

void BlockCache::Index(int id, uint64_t b, const Bytes* blk) {
  if (b >= kIndexed) return;
  if (index_.size() <= size_t(id)) index_.resize(size_t(id) + 1);
  auto& ix = index_[size_t(id)];
  if (ix.size() <= b) ix.resize(std::max<size_t>(size_t(b) + 1, ix.size() * 2));
  ix[b] = blk ? BlockRef{blk->data(), blk->size()} : BlockRef{};
}

const Bytes& BlockCache::Insert(int id, uint64_t b, Bytes blk) {
  bytes_ += kPage;
  const Bytes& in = blocks_.insert_or_assign(Key(id, b), std::move(blk)).first->second;
  Index(id, b, &in);
  return in;
}

const Bytes& BlockCache::Block(int id, uint64_t b) {
  auto it = blocks_.find(Key(id, b));
  if (it != blocks_.end()) return it->second;
  if (miss_ > 1) {
    // One request for the run of blocks around it (the file's end cuts it short).
    uint64_t from = b / miss_ * miss_;
    ReadAhead(id, from * kPage, miss_ * kPage);
    it = blocks_.find(Key(id, b));
    if (it != blocks_.end()) return it->second;
  }
  if (bytes_ > kLimit) Clear();
  Bytes blk(kPage);
  size_t got = 0;
  Check(file_(id)->Read(b * kPage, blk.data(), kPage, &got));
  blk.resize(got);
  return Insert(id, b, std::move(blk));
}

bool BlockCache::ReadRaw(int id, uint64_t off, size_t n, uint8_t* dst) {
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

void BlockCache::CacheWritten(int id, uint64_t off, const uint8_t* src, size_t n, uint64_t held) {
  if (n == 0) return;
  uint64_t size = 0;
  bool sized = false;
  for (uint64_t b = off / kPage; b * kPage < off + n; ++b) {
    uint64_t lo = b * kPage;
    if (lo < off || CachedBlock(id, b).p) continue;  // written from mid-block, or patched
    uint64_t hi = std::min(off + n, lo + kPage);
    if (hi < lo + kPage) {
      if (lo < held) continue;
      // A partial block is the whole block only when the file ends at or before
      // its start (an append); its size is asked once per write, and only here.
      if (!sized) {
        if (file_(id)->Size(&size) != 0) return;
        sized = true;
      }
      if (size > lo) continue;
    }
    if (bytes_ + kPage > kLimit) return;
    Insert(id, b, Bytes(src + (lo - off), src + (hi - off)));
  }
}

void BlockCache::PatchCache(int id, uint64_t off, const uint8_t* src, size_t n) {
  for (uint64_t b = off / kPage; b * kPage < off + n; ++b) {
    auto it = blocks_.find(Key(id, b));
    if (it == blocks_.end()) continue;
    uint64_t lo = std::max(off, b * kPage), hi = std::min(off + n, (b + 1) * kPage);
    size_t in = static_cast<size_t>(lo - b * kPage);
    if (in > it->second.size()) {
      blocks_.erase(it);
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

void BlockCache::ReadAhead(int id, uint64_t off, uint64_t n) {
  if (n == 0) return;
  uint64_t b = off / kPage, end = (off + n + kPage - 1) / kPage;
  while (b < end && CachedBlock(id, b).p) ++b;
  if (b == end) return;
  if (bytes_ + (end - b) * kPage > kLimit) Clear();
  Bytes buf((end - b) * kPage);
  size_t got = 0;
  Check(file_(id)->Read(b * kPage, buf.data(), buf.size(), &got));
  for (uint64_t i = 0; b + i < end && i * kPage < got; ++i) {
    if (blocks_.count(Key(id, b + i))) continue;
    size_t len = std::min<size_t>(kPage, got - i * kPage);
    Insert(id, b + i, Bytes(buf.begin() + long(i * kPage), buf.begin() + long(i * kPage + len)));
  }
}

void BlockCache::ReadAheadChunk(int id, uint64_t off, uint64_t n) {
  uint64_t b0 = off / kPage, b1 = (off + n - 1) / kPage;
  bool missing = false;
  for (uint64_t b = b0; b <= b1 && !missing; ++b) missing = !CachedBlock(id, b).p;
  if (!missing) return;
  uint64_t from = b0 / chunk_ * chunk_, to = (b1 / chunk_ + 1) * chunk_;
  ReadAhead(id, from * kPage, (to - from) * kPage);
}

}  // namespace vox::store
