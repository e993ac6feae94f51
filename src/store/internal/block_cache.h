// The block cache: 4 KiB blocks of the files of a set, kept between operations
// while the data file's header they were read under is unchanged.
#pragma once

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <vector>

#include "store/internal/base.h"
#include "store/internal/format.h"

namespace vox::store {

// The blocks are the files' content only while the data file's header is the one
// they belong to (header()): every change of the files writes a new header last,
// so any other header empties the cache. gen() counts the changes of that header
// as this station sees them; positions noted under an older gen are void.
class BlockCache {
 public:
  // A cached block as the reads without the lock see it.
  struct BlockRef {
    const uint8_t* p = nullptr;
    size_t n = 0;
  };

  // The cache is emptied rather than grown past this many bytes.
  static constexpr size_t kLimit = size_t{64} << 20;
  // Only the first kIndexed blocks of a file are indexed (256 MiB).
  static constexpr uint64_t kIndexed = uint64_t{1} << 16;
  // Blocks per aligned chunk of ReadAheadChunk.
  static constexpr uint64_t kChunk = 8;
  // On a network folder, where every read is a request to the server and costs
  // its round trip whatever its size: the blocks read at once on a miss, and per
  // aligned chunk of ReadAheadChunk.
  static constexpr uint64_t kNetMiss = 16;    // 64 KiB
  static constexpr uint64_t kNetChunk = 256;  // 1 MiB

  // file(id) is the open file of that id (null when not open); blocks missing
  // from the cache are read from it.
  explicit BlockCache(std::function<EnvFile*(int)> file) : file_(std::move(file)) {}

  bool valid() const { return valid_; }

  // Reads of a network folder: misses and read-ahead in larger aligned runs.
  void set_network(bool on) {
    miss_ = on ? kNetMiss : 1;
    chunk_ = on ? kNetChunk : kChunk;
  }
  const fmt::DatHeader& header() const { return header_; }
  uint64_t gen() const { return gen_; }

  // The header of the cache changes: this station's own write (the cache was
  // patched) or another station's (the cache was cleared first).
  void SetHeader(const fmt::DatHeader& h) {
    header_ = h;
    valid_ = true;
    ++gen_;
  }

  // Empties the cache and belongs to no header until the next SetHeader.
  void Invalidate() {
    Clear();
    valid_ = false;
    ++gen_;
  }

  void Clear();

  // Block b of file id, read on a miss (short at the file's end).
  const Bytes& Block(int id, uint64_t b);

  // Reads n bytes at off as the files hold them; false when the file ends first.
  bool ReadRaw(int id, uint64_t off, size_t n, uint8_t* dst);

  // The cache's blocks by file and block number, for the lookups of the reads
  // without the lock (a vector index instead of a hash and two indirections).
  BlockRef CachedBlock(int id, uint64_t b) const {
    if (b < kIndexed) {
      if (size_t(id) >= index_.size() || b >= index_[size_t(id)].size()) return {};
      return index_[size_t(id)][b];
    }
    auto it = blocks_.find(Key(id, b));
    return it == blocks_.end() ? BlockRef{} : BlockRef{it->second.data(), it->second.size()};
  }

  // Like ReadRaw, from the cache alone: false when a block is missing or short.
  bool CachedRead(int id, uint64_t off, size_t n, uint8_t* dst) const {
    while (n > 0) {
      uint64_t b = off / fmt::kPage;
      size_t in = static_cast<size_t>(off % fmt::kPage);
      size_t take = std::min<size_t>(n, fmt::kPage - in);
      BlockRef blk = CachedBlock(id, b);
      if (!blk.p || blk.n < in + take) return false;
      std::memcpy(dst, blk.p + in, take);
      dst += take;
      off += take;
      n -= take;
    }
    return true;
  }

  // Called by a commit before each write to the files, under the lock: a block
  // that the write fills whole, or that starts at or after the file's end and that
  // the write fills from its start (an append), goes into the cache with the
  // written bytes, which are then its whole content. The header the commit writes
  // last becomes the cache's header, so the station's own adds leave the blocks
  // they wrote cached, and a first pass after them reads no block again. Any other
  // station's change still changes the header and empties the cache. held: how
  // many bytes the file is known to hold (its header says so): a block that
  // starts below that is no append, and the file's size is not asked.
  void CacheWritten(int id, uint64_t off, const uint8_t* src, size_t n, uint64_t held = 0);

  // After a write to the files: the cached blocks it touches take its bytes.
  void PatchCache(int id, uint64_t off, const uint8_t* src, size_t n);

  // Puts the blocks of [off, off + n) of a file into the cache with one read,
  // starting at the first block that is missing.
  void ReadAhead(int id, uint64_t off, uint64_t n);

  // The aligned chunk (kChunk blocks, on a network folder kNetChunk) that holds
  // [off, off + n), when a block of that range is missing.
  void ReadAheadChunk(int id, uint64_t off, uint64_t n);

 private:
  static uint64_t Key(int id, uint64_t b) { return (uint64_t(id) << 40) | b; }

  void Index(int id, uint64_t b, const Bytes* blk);
  const Bytes& Insert(int id, uint64_t b, Bytes blk);

  std::function<EnvFile*(int)> file_;
  std::unordered_map<uint64_t, Bytes> blocks_;  // Key(file, block) -> block
  size_t bytes_ = 0;
  std::vector<std::vector<BlockRef>> index_;
  fmt::DatHeader header_{};
  bool valid_ = false;
  uint64_t gen_ = 1;
  uint64_t miss_ = 1, chunk_ = kChunk;
};

}  // namespace vox::store
