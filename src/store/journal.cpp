// The data file's header and the journal: commit, checkpoint and replay.
#include "store/engine_impl.h"

namespace vox::store {

void DataFile::Impl::ReadHeader() {
  DatHeader h;
  size_t got = 0;
  Check(dat->Read(0, &h, sizeof h, &got));
  if (got != sizeof h || std::memcmp(h.magic, kDatMagic, 8) != 0)
    Damaged(kInvalidRecordDeclaration);
  if (h.record_len != uint32_t(rlen) || h.notes_len != uint32_t(nlen) ||
      h.nkeys != uint32_t(nkeys) || h.slot_size != slot_size)
    throw StoreError{kInvalidRecordDeclaration, 0};
  if (h.high > 0x7fffffffu || h.free_head > h.high || h.live > h.high)
    Damaged(kInvalidRecordDeclaration);
  hdr = h;
}

uint64_t DataFile::Impl::JournalSalt() {
  JournalHeader jh{};
  size_t got = 0;
  Check(jnl->Read(0, &jh, sizeof jh, &got));
  if (got != sizeof jh || std::memcmp(jh.magic, kJnlMagic, 8) != 0) return 0;
  return jh.salt;
}

std::optional<Bytes> DataFile::Impl::ReadEntry(uint64_t off, uint64_t salt, uint64_t seq) {
  EntryHeader eh;
  size_t got = 0;
  if (jnl->Read(off, &eh, sizeof eh, &got) != 0 || got != sizeof eh) return std::nullopt;
  if (eh.magic != kEntryMagic || eh.salt != salt || (seq != 0 && eh.seq != seq))
    return std::nullopt;
  if (eh.total_len < sizeof eh + 8 || eh.total_len > kJournalSize) return std::nullopt;
  Bytes e(eh.total_len);
  if (jnl->Read(off, e.data(), e.size(), &got) != 0 || got != e.size()) return std::nullopt;
  uint64_t sum;
  std::memcpy(&sum, e.data() + e.size() - 8, 8);
  if (sum != Hash64(e.data(), e.size() - 8)) return std::nullopt;
  // The writes must fit the entry and name files that exist.
  size_t p = sizeof eh;
  for (uint32_t i = 0; i < eh.nwrites; ++i) {
    if (p + sizeof(WriteHeader) > e.size() - 8) return std::nullopt;
    WriteHeader wh;
    std::memcpy(&wh, e.data() + p, sizeof wh);
    p += sizeof wh;
    if (wh.file >= FileCount() || (wh.file == 1 && !mem) || wh.len > e.size() - 8 - p)
      return std::nullopt;
    p += (wh.len + 7) & ~size_t{7};
  }
  if (p != e.size() - 8) return std::nullopt;
  return e;
}

void DataFile::Impl::ApplyEntry(const Bytes& e, bool header) {
  EntryHeader eh;
  std::memcpy(&eh, e.data(), sizeof eh);
  size_t p = sizeof eh;
  for (uint32_t i = 0; i < eh.nwrites; ++i) {
    WriteHeader wh;
    std::memcpy(&wh, e.data() + p, sizeof wh);
    p += sizeof wh;
    if ((wh.file == 0 && wh.off == 0) == header) WriteFile(wh.file, wh.off, e.data() + p, wh.len);
    p += (wh.len + 7) & ~size_t{7};
  }
}

std::vector<Bytes> DataFile::Impl::Entries() {
  std::vector<Bytes> out;
  uint64_t salt = JournalSalt();
  if (salt == 0) return out;
  uint64_t at = kJournalStart, seq = 0;
  while (at < kJournalSize) {
    auto e = ReadEntry(at, salt, seq == 0 ? 0 : seq + 1);
    if (!e) break;
    EntryHeader eh;
    std::memcpy(&eh, e->data(), sizeof eh);
    seq = eh.seq;
    at += e->size();
    out.push_back(std::move(*e));
  }
  return out;
}

void DataFile::Impl::ReplayAll() {
  std::vector<Bytes> es = Entries();
  if (es.empty()) {
    if (hdr.flags & kBusy) {
      DatHeader h = hdr;
      h.flags &= ~kBusy;
      WriteHeaderDirect(h);
      hdr = h;
    }
    return;
  }
  DatHeader mark = hdr;
  mark.flags |= kBusy;
  WriteHeaderDirect(mark);
  for (const auto& e : es) ApplyEntry(e, false);
  ApplyEntry(es.back(), true);
  ClearCache();
  ReadHeader();
}

uint64_t DataFile::Impl::Checkpoint() {
  for (int id = 0; id < FileCount(); ++id)
    if (File(id)) Check(File(id)->Sync());
  JournalHeader jh{};
  std::memcpy(jh.magic, kJnlMagic, 8);
  jh.salt = std::max(JournalSalt(), hdr.salt) + 1;
  Check(jnl->Write(0, &jh, sizeof jh));
  Check(jnl->Sync());
  // The older entries are void now; a shrink that a crash loses leaves them void.
  uint64_t size = 0;
  Check(jnl->Size(&size));
  if (size > kJournalInitial) Check(jnl->Truncate(kJournalInitial));
  return jh.salt;
}

void DataFile::Impl::Commit() {
  if (pending.empty()) return;
  uint64_t salt = JournalSalt();
  uint64_t at = (salt != hdr.salt || salt == 0) ? kJournalStart : hdr.jend;
  size_t size = sizeof(EntryHeader) + 8 + sizeof(WriteHeader) + sizeof(DatHeader);
  for (const auto& p : pending) size += sizeof(WriteHeader) + ((p.data.size() + 7) & ~size_t{7});
  if (size > kJournalSize - kJournalStart) throw StoreError{0, EFBIG};
  if (salt == 0 || at + size > kJournalSize) {
    salt = Checkpoint();
    at = kJournalStart;
  }
  DatHeader nh = work;
  nh.seq = hdr.seq + 1;
  nh.flags &= ~kBusy;
  nh.salt = salt;
  nh.jend = at + size;
  Bytes hb(sizeof nh);
  std::memcpy(hb.data(), &nh, sizeof nh);
  pending.push_back({0, 0, std::move(hb)});  // the header goes last

  Bytes e(size, 0);
  EntryHeader eh{kEntryMagic, static_cast<uint32_t>(pending.size()), salt,
                 nh.seq,      static_cast<uint32_t>(size),           0};
  std::memcpy(e.data(), &eh, sizeof eh);
  size_t p = sizeof eh;
  for (const auto& w : pending) {
    WriteHeader wh{static_cast<uint8_t>(w.file), {}, static_cast<uint32_t>(w.data.size()), w.off};
    std::memcpy(e.data() + p, &wh, sizeof wh);
    p += sizeof wh;
    std::memcpy(e.data() + p, w.data.data(), w.data.size());
    p += (w.data.size() + 7) & ~size_t{7};
  }
  uint64_t sum = Hash64(e.data(), size - 8);
  std::memcpy(e.data() + size - 8, &sum, 8);

  DatHeader mark = hdr;
  mark.flags |= kBusy;
  WriteHeaderDirect(mark);
  uint64_t jsize = 0;
  Check(jnl->Size(&jsize));
  if (at + size > jsize) {
    uint64_t want =
        std::min(kJournalSize, (at + size + kJournalGrow - 1) / kJournalGrow * kJournalGrow);
    Bytes zeros(want - jsize, 0);
    Check(jnl->Write(jsize, zeros.data(), zeros.size()));
  }
  Check(jnl->Write(at, e.data(), e.size()));
  Check(jnl->Sync());
  for (const auto& w : pending) {
    CacheWritten(w.file, w.off, w.data.data(), w.data.size());
    WriteFile(w.file, w.off, w.data.data(), w.data.size());
    PatchCache(w.file, w.off, w.data.data(), w.data.size());
  }
  pending.clear();
  hdr = nh;
  work = nh;
  SetCacheHeader(nh);
  FlushWritten();
}

}  // namespace vox::store
