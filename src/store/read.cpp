// Reading in order and by record number: under the file lock, or without it
// from the block cache (see "reading without the file lock" in engine_impl.h).
#include "store/internal/btree.h"
#include "store/internal/engine_impl.h"

namespace vox::store {

using namespace fmt;  // the file layout

bool DataFile::Impl::HeaderUnchanged(bool pass) {
  if (lease_gen != 0 && (!pass || lease_gen != cache.gen() || env->NowMs() > lease_until)) lease_gen = 0;
  if (!cache.valid() || (cache.header().flags & (kBusy | kKeysInvalid))) return false;
  if (lease_gen != 0) return true;  // a network pass within its chunk
  if (!unlocked_reads) return false;
  constexpr size_t kWords = sizeof(DatHeader) / 8;
  if (const volatile uint8_t* view = dat->View(sizeof(DatHeader))) {
    // The page cache's own page, read afresh by every operation (volatile: never
    // a copy kept from an earlier one). It shows each header write of another
    // process the moment that write returns, as a pread would, at the cost of a
    // memory read instead of a system call. A file cut short reads as zeros.
    // Each word is compared where it is loaded: no copy of the header on the
    // stack, which the processor would have to forward from its stores.
    const volatile uint64_t* src = reinterpret_cast<const volatile uint64_t*>(view);
    const uint8_t* kept = reinterpret_cast<const uint8_t*>(&cache.header());
    uint64_t diff = 0;
    for (size_t i = 0; i < kWords; ++i) {
      uint64_t k;
      std::memcpy(&k, kept + 8 * i, 8);
      diff |= src[i] ^ k;
    }
    return diff == 0;
  }
  // A plain read: a file shrunk by another process then reads short (and the
  // locked path reports it).
  DatHeader now;
  size_t got = 0;
  if (dat->Read(0, &now, sizeof now, &got) != 0 || got != sizeof now) return false;
  return std::memcmp(&now, &cache.header(), sizeof now) == 0;
}

const uint8_t* DataFile::Impl::CachedLeaf(int k, uint32_t pg) const {
  if (pg == 0) return nullptr;
  BlockCache::BlockRef p = cache.CachedBlock(KeyId(k), pg);
  if (!p.p || p.n != kPage || p.p[0] != 1) return nullptr;
  if (Get16(p.p + 2) > (kPage - 16) / key_len[size_t(k)]) return nullptr;
  return p.p;
}

bool DataFile::Impl::AheadCached() {
  if (ahead.gen == cache.gen()) return true;
  if (order == 0) {
    for (int32_t r = pos_rec + 1; uint32_t(r) <= cache.header().high; ++r) {
      const uint8_t* slot = CachedSlot(r);
      uint8_t st;
      if (slot) {
        st = slot[0];
      } else if (!cache.CachedRead(kDatId, SlotOff(r), 1, &st)) {
        return false;
      }
      if (st == kLive) {
        ahead.found = true;
        ahead.rn = r;
        ahead.gen = cache.gen();
        return true;
      }
      if (st != kDeleted) return false;
    }
    ahead.found = false;
    ahead.gen = cache.gen();
    return true;
  }
  if (pos_entry.empty() || at_gen != cache.gen()) return false;
  int k = order - 1;
  uint32_t E = key_len[size_t(k)];
  uint32_t pg = at_leaf, i = at_idx + 1;
  const uint8_t* p = CachedLeaf(k, pg);
  if (!p || at_idx >= Get16(p + 2) ||
      std::memcmp(p + 16 + size_t(at_idx) * E, pos_entry.data(), E) != 0)
    return false;
  for (int steps = 0; i >= Get16(p + 2); ++steps) {
    pg = Get32(p + 4);
    if (pg == 0) {
      ahead.found = false;
      ahead.gen = cache.gen();
      return true;
    }
    if (steps > 64 || !(p = CachedLeaf(k, pg))) return false;
    i = 0;
  }
  const uint8_t* e = p + 16 + size_t(i) * E;
  ahead.entry.assign(e, e + E);
  ahead.rn = EntryRecord(ahead.entry);
  ahead.leaf = pg;
  ahead.idx = i;
  ahead.found = true;
  ahead.gen = cache.gen();
  return true;
}

const uint8_t* DataFile::Impl::CachedBytes(int id, uint64_t off, size_t n) const {
  BlockCache::BlockRef b = cache.CachedBlock(id, off / kPage);
  const size_t in = static_cast<size_t>(off % kPage);
  return b.p && b.n >= in + n ? b.p + in : nullptr;
}

bool DataFile::Impl::LoadCached(int32_t rn) {
  if (rn < 1 || uint32_t(rn) > cache.header().high) return false;
  // Straight from the cached blocks into the buffers when the slot and the notes
  // each lie within one block (nearly always); else through a scratch copy.
  const uint8_t* slot = CachedSlot(rn);
  const uint8_t* nb = nlen > 0 ? CachedBytes(kMemId, NotesOff(rn), size_t(nlen)) : nullptr;
  if (slot && (nlen == 0 || nb)) {
    if (slot[0] != kLive) return false;
    std::memcpy(rec, slot + 8, size_t(rlen));
    if (nlen > 0 && notes) std::memcpy(notes, nb, size_t(nlen));
    return true;
  }
  scratch.resize(slot_size + size_t(nlen));
  if (!cache.CachedRead(kDatId, SlotOff(rn), slot_size, scratch.data()) || scratch[0] != kLive) return false;
  if (nlen > 0 && !cache.CachedRead(kMemId, NotesOff(rn), size_t(nlen), scratch.data() + slot_size))
    return false;
  std::memcpy(rec, scratch.data() + 8, size_t(rlen));
  if (nlen > 0 && notes) std::memcpy(notes, scratch.data() + slot_size, size_t(nlen));
  return true;
}

void DataFile::Impl::ReadAheadFrom(int32_t rn, uint32_t leaf, uint32_t idx) {
  const bool net = file_lock.network();
  if (!unlocked_reads && !net) return;
  const uint32_t records = net ? kNetReadAheadRecords : kReadAheadRecords;
  if (order == 0) {
    uint32_t last = std::min<uint32_t>(work.high, uint32_t(rn) + records);
    if (last < uint32_t(rn)) return;
    uint32_t count = last - uint32_t(rn) + 1;
    cache.ReadAhead(kDatId, SlotOff(rn), uint64_t(count) * slot_size);
    if (nlen > 0) cache.ReadAhead(kMemId, NotesOff(rn), uint64_t(count) * uint64_t(nlen));
    return;
  }
  // Key order: the records of the entries that follow, leaf by leaf, in chunks
  // of the files around each (the records of a key's neighbours lie anywhere).
  int k = order - 1;
  uint32_t E = key_len[size_t(k)], pg = leaf, i = idx, seen = 0;
  for (int leaves = 0; pg != 0 && seen < records && leaves < (net ? 256 : 16); ++leaves) {
    if (net) {
      cache.ReadAheadChunk(KeyId(k), uint64_t(pg) * kPage, kPage);
    } else {
      cache.ReadAhead(KeyId(k), uint64_t(pg) * kPage, kPage);
    }
    const uint8_t* p = CachedLeaf(k, pg);
    if (!p) return;
    uint32_t n = Get16(p + 2), next = Get32(p + 4);
    for (; i < n; ++i, ++seen) {
      const uint8_t* e = p + 16 + size_t(i + 1) * E - 4;
      int32_t r =
          int32_t((uint32_t(e[0]) << 24) | (uint32_t(e[1]) << 16) | (uint32_t(e[2]) << 8) | e[3]);
      if (r < 1 || uint32_t(r) > work.high) continue;
      cache.ReadAheadChunk(kDatId, SlotOff(r), slot_size);
      if (nlen > 0) cache.ReadAheadChunk(kMemId, NotesOff(r), uint64_t(nlen));
      if (!(p = CachedLeaf(k, pg))) return;  // a full cache may have been emptied
    }
    pg = next;
    i = 0;
  }
}

bool DataFile::Impl::FastEnd(bool* more) {
  if (!HeaderUnchanged(true) || !AheadCached()) return false;
  *more = ahead.found;
  if (!*more) lease_gen = 0;  // the pass has ended
  return true;
}

bool DataFile::Impl::FastRead(bool by_number, int32_t number) {
  if (!HeaderUnchanged(!by_number)) return false;
  if (by_number) {
    if (number <= 0 || uint32_t(number) > cache.header().high) {
      g_code = kRecordNotFound;
      return true;
    }
    uint8_t st;
    if (!cache.CachedRead(kDatId, SlotOff(number), 1, &st)) return false;
    if (st == kDeleted) {
      g_code = kRecordNotFound;
      return true;
    }
    if (!LoadCached(number)) return false;
    current = number;
    return true;
  }
  if (!AheadCached()) return false;
  if (!ahead.found) {
    lease_gen = 0;  // the pass has ended
    g_code = kRecordNotAvailable;
    return true;
  }
  if (!LoadCached(ahead.rn)) return false;
  current = ahead.rn;
  Advance();
  Prefetch();
  return true;
}

void DataFile::Impl::Prefetch() const {
  // In key order the records lie anywhere in the data and notes files, so on a
  // first pass over the cache each record's slot and notes miss the processor's
  // caches; asking for those of an entry a few places ahead hides that wait.
  // Only a hint: nothing read here is used.
  if (order == 0) return;
  const uint8_t* p = CachedLeaf(order - 1, at_leaf);
  uint32_t E = key_len[size_t(order - 1)], i = at_idx + kPrefetchAhead;
  if (!p || i >= Get16(p + 2)) return;
  const uint8_t* e = p + 16 + size_t(i + 1) * E - 4;
  int32_t r = int32_t((uint32_t(e[0]) << 24) | (uint32_t(e[1]) << 16) | (uint32_t(e[2]) << 8) | e[3]);
  if (r < 1 || uint32_t(r) > cache.header().high) return;
  auto hint = [this](int id, uint64_t off, size_t n) {
    for (uint64_t o = off & ~uint64_t{63}; o < off + n; o += 64) {
      BlockCache::BlockRef b = cache.CachedBlock(id, o / kPage);
      if (b.p && o % kPage < b.n) __builtin_prefetch(b.p + o % kPage);
    }
  };
  hint(0, SlotOff(r), slot_size);
  if (nlen > 0) hint(1, NotesOff(r), size_t(nlen));
}

void DataFile::Impl::Advance() {
  if (order == 0) {
    pos_rec = ahead.rn;
  } else {
    pos_entry.swap(ahead.entry);
    at_leaf = ahead.leaf;
    at_idx = ahead.idx;
    at_gen = cache.gen();
  }
  Moved();
}

bool DataFile::Impl::FindAhead() {
  if (ahead.gen != cache.gen()) {
    ahead.found = FindNext(&ahead.rn, &ahead.entry, &ahead.leaf, &ahead.idx);
    ahead.gen = cache.gen();
  }
  return ahead.found;
}

bool DataFile::Impl::FindNext(int32_t* rn, Bytes* entry, uint32_t* leaf, uint32_t* idx) {
  if (order == 0) {
    for (int32_t r = pos_rec + 1; uint32_t(r) <= work.high; ++r) {
      if (ReadSlot(r)[0] == kLive) {
        *rn = r;
        return true;
      }
    }
    return false;
  }
  Tree t(*this, order - 1);
  Bytes from = pos_entry.empty() ? Bytes(key_len[size_t(order - 1)], 0) : pos_entry;
  auto e = t.Seek(from, !pos_entry.empty(), leaf, idx);
  if (!e) return false;
  *rn = EntryRecord(*e);
  if (!Live(*rn)) Damaged(kKeyFileMustBeRebuilt);
  *entry = std::move(*e);
  return true;
}

void DataFile::Impl::DoRead(bool by_number, int32_t number) {
  if (!hold_armed && FastRead(by_number, number)) return;
  bool want_hold = hold_armed;
  hold_armed = false;
  bool skip_hold = false;
  int32_t waited = 0;  // the record whose hold was taken while waiting, not yet read
  WaitState w;
  for (;;) {
    {
      Locked lock(*this);
      if (w.recovering && !skip_hold) {
        FinishRecovery();
        skip_hold = true;  // the holder is alive: read without taking its hold
      }
      int32_t rn = 0;
      bool found = true;
      if (by_number) {
        found = number > 0 && Live(number);
        rn = number;
      } else {
        found = FindAhead();
        rn = ahead.rn;
        if (found && order != 0 && !Live(rn)) Damaged(kKeyFileMustBeRebuilt);  // found without the lock
      }
      if (!found || (waited != 0 && waited != rn)) {
        // The hold taken while waiting is for a record that is gone or no longer next.
        if (waited != 0 && held == waited) DropHold();
        waited = 0;
      }
      if (!found) {
        g_code = by_number ? kRecordNotFound : kRecordNotAvailable;
        return;
      }
      bool wait = false;
      if (want_hold && !skip_hold) {
        if (held != 0 && held != rn) DropHold();
        int rc = dat->TryLock(kHoldBase + uint64_t(rn));  // at once when already taken
        if (rc == EAGAIN) {
          wait = true;
        } else {
          Check(rc);
          held = rn;
        }
      }
      if (!wait) {
        LoadBuffers(rn);
        current = rn;
        if (!by_number) {
          Advance();
          ReadAheadFrom(rn + 1, at_leaf, at_idx + 1);
          if (!want_hold) GrantLease();
        }
        return;
      }
      waited = rn;
    }
    // Without the file lock: waits for the holder to give the hold up (in the
    // kernel on a local folder), and keeps it; then reads again under the lock.
    for (;;) {
      if (file_lock.WaitStep(dat.get(), kHoldBase + uint64_t(waited), w) == 0) {
        held = waited;
        break;
      }
      if (w.recovering) {
        waited = 0;
        break;
      }
    }
  }
}

}  // namespace vox::store
