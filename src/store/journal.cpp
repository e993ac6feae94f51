// The data file's header and the journal: commit, checkpoint and replay.
#include "store/internal/engine_impl.h"

namespace vox::store {

using namespace fmt;  // the file layout

void DataFile::Impl::ReadHeader() {
  DatHeader h;
  size_t got = 0;
  Check(dat->Read(0, &h, sizeof h, &got));
  if (got != sizeof h || std::memcmp(h.magic, kDatMagic, 8) != 0)
    throw StoreError{kInvalidRecordDeclaration, EUCLEAN, nullptr,
                     decl.data_name +
                         (got != sizeof h ? " is cut short before the end of its header"
                                          : ": its header is damaged") +
                         "\nvoxtool check tells more"};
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

std::optional<Bytes> DataFile::Impl::ParseEntry(const Bytes& j, uint64_t off, uint64_t salt,
                                                uint64_t seq) const {
  EntryHeader eh;
  if (off + sizeof eh > j.size()) return std::nullopt;
  std::memcpy(&eh, j.data() + off, sizeof eh);
  if (eh.magic != kEntryMagic || eh.salt != salt || (seq != 0 && eh.seq != seq))
    return std::nullopt;
  if (eh.total_len < sizeof eh + 8 || eh.total_len > kJournalSize || eh.total_len % 8 != 0 ||
      off + eh.total_len > j.size())
    return std::nullopt;
  Bytes e(j.begin() + long(off), j.begin() + long(off + eh.total_len));
  uint64_t sum;
  std::memcpy(&sum, e.data() + e.size() - 8, 8);
  if (sum != Hash64(e.data(), e.size() - 8)) return std::nullopt;
  // The writes must fit the entry and name files that exist; the last one is the
  // data file's header.
  size_t p = sizeof eh;
  WriteHeader wh{};
  for (uint32_t i = 0; i < eh.nwrites; ++i) {
    if (p + sizeof(WriteHeader) > e.size() - 8) return std::nullopt;
    std::memcpy(&wh, e.data() + p, sizeof wh);
    p += sizeof wh;
    if (wh.file >= FileCount() || (wh.file == kMemId && nlen == 0) || wh.len > e.size() - 8 - p)
      return std::nullopt;
    p += (wh.len + 7) & ~size_t{7};
  }
  if (p != e.size() - 8) return std::nullopt;
  if (eh.nwrites == 0 || wh.file != 0 || wh.off != 0 || wh.len != sizeof(DatHeader))
    return std::nullopt;
  return e;
}

DatHeader DataFile::Impl::EntryHeaderImage(const Bytes& e) {
  DatHeader h;
  std::memcpy(&h, e.data() + e.size() - 8 - sizeof h, sizeof h);
  return h;
}

uint64_t DataFile::Impl::EntrySeq(const Bytes& e) {
  EntryHeader eh;
  std::memcpy(&eh, e.data(), sizeof eh);
  return eh.seq;
}

void DataFile::Impl::EntryWrites(const Bytes& e, bool header, std::vector<Pending>* out) {
  EntryHeader eh;
  std::memcpy(&eh, e.data(), sizeof eh);
  size_t p = sizeof eh;
  for (uint32_t i = 0; i < eh.nwrites; ++i) {
    WriteHeader wh;
    std::memcpy(&wh, e.data() + p, sizeof wh);
    p += sizeof wh;
    if ((wh.file == kDatId && wh.off == 0) == header)
      out->push_back({wh.file, wh.off, Bytes(e.begin() + long(p), e.begin() + long(p + wh.len))});
    p += (wh.len + 7) & ~size_t{7};
  }
}

// The journal is read whole (it never passes kJournalSize). The entries that the
// header's generation must hold are those up to the header's journal end, which
// a commit records only after its entry is durable: a break before it is damage.
// Past it the chain may go on (the machine lost power before the data file's
// header reached the disk, or a station died while applying its entry) and ends
// at the first entry that is not whole: the torn tail of an operation that did
// not happen. A whole entry of the generation with a later sequence anywhere
// after such a break shows that the break is damage in the middle instead.
DataFile::Impl::JournalScan DataFile::Impl::ScanJournal(const DatHeader& h) {
  const std::string name = Companion(decl.data_name, "JNL");
  uint64_t size = 0;
  Check(jnl->Size(&size));
  Bytes j(size_t(std::min(size, kJournalSize)));
  size_t got = 0;
  if (!j.empty()) Check(jnl->Read(0, j.data(), j.size(), &got));
  j.resize(got);
  JournalHeader jh{};
  if (j.size() >= sizeof jh) std::memcpy(&jh, j.data(), sizeof jh);
  // A journal whose own header is damaged: the header's generation, read as
  // the data file's header names it, is what a repair can replay.
  auto header_damaged = [&](const std::string& what) {
    JournalScan t = WalkChain(j, h.salt, h.jend, h.seq);
    if (t.damage.empty()) t.later = std::move(t.chain);
    t.chain.clear();
    // Nothing to read back is no loss when every change since the last
    // checkpoint is durable in the files and no entry follows.
    t.harmless = h.jend == kJournalStart && !(h.flags & kBusy) && t.later.empty();
    t.damage = what;
    return t;
  };
  if (j.size() < sizeof jh || std::memcmp(jh.magic, kJnlMagic, 8) != 0)
    return header_damaged(name + (j.empty() ? " is empty" : " has lost its header") +
                          (h.jend == kJournalStart ? "" : ": the latest changes are unreadable"));
  uint64_t salt = jh.salt;
  if (salt < h.salt) return header_damaged(name + ": its header does not match " + decl.data_name);
  if (h.jend < kJournalStart || h.jend > kJournalSize) {
    JournalScan t;
    t.damage = decl.data_name + ": its header names a place outside " + name;
    return t;
  }
  if (salt == h.salt) return WalkChain(j, salt, h.jend, h.seq);
  // A newer generation: a checkpoint made every earlier change durable, and no
  // data file header that records the new generation was written yet (a
  // rebuild of the keys, or a commit that a crash or power loss interrupted;
  // older versions left the header on its generation through several rebuilds).
  // But when the header's generation goes on past its end, no checkpoint came
  // after it, and it is the journal's own header that is damaged.
  if (ParseEntry(j, h.jend, h.salt, h.seq + 1))
    return header_damaged(name + ": its header is damaged; finished operations follow it");
  return WalkChain(j, salt, kJournalStart, h.seq);
}

DataFile::Impl::JournalScan DataFile::Impl::WalkChain(const Bytes& j, uint64_t salt,
                                                      uint64_t need_end, uint64_t need_seq) {
  JournalScan s;
  const std::string name = Companion(decl.data_name, "JNL");
  uint64_t at = kJournalStart, seq = 0;
  bool reached = need_end == kJournalStart;
  if (reached) seq = need_seq;
  while (at < j.size()) {
    auto e = ParseEntry(j, at, salt, seq == 0 ? 0 : seq + 1);
    if (!e) break;
    seq = EntrySeq(*e);
    at += e->size();
    s.chain.push_back(std::move(*e));
    if (at == need_end) {
      if (seq != need_seq) {
        s.damage = name + ": the entry ending at byte " + std::to_string(at) + " is not the one " +
                   decl.data_name + " names";
        s.break_at = at;
        return s;
      }
      reached = true;
    } else if (at > need_end && !reached) {
      break;
    }
  }
  s.break_at = at;
  if (!reached && at > need_end) {
    s.damage = name + ": its entries do not end where " + decl.data_name + " says";
  } else if (!reached) {
    s.damage =
        name + ": entry at byte " + std::to_string(at) + " damaged; finished operations follow it";
  } else {
    for (uint64_t off = at; off + sizeof(EntryHeader) <= j.size(); off += 8) {
      if (Get32(j.data() + off) != kEntryMagic) continue;
      auto e = ParseEntry(j, off, salt, 0);
      if (e && EntrySeq(*e) > seq) {
        s.damage =
            name + ": entry at byte " + std::to_string(at) + " damaged; a whole entry follows it";
        break;
      }
    }
  }
  if (!s.damage.empty()) {
    // What a repair can still apply: the whole entries after the break, in order.
    uint64_t want = 0;
    for (uint64_t off = at; off + sizeof(EntryHeader) <= j.size(); off += 8) {
      if (Get32(j.data() + off) != kEntryMagic) continue;
      auto e = ParseEntry(j, off, salt, want);
      if (!e || EntrySeq(*e) <= seq) continue;
      want = EntrySeq(*e) + 1;
      off += e->size() - 8;
      s.later.push_back(std::move(*e));
    }
  }
  return s;
}

void DataFile::Impl::PlanWrites(const std::vector<Bytes>& es, std::vector<Pending>* out) {
  for (const auto& e : es) EntryWrites(e, false, out);
  if (!es.empty()) EntryWrites(es.back(), true, out);
}

std::string DataFile::Impl::ShortFile(const std::vector<Pending>& plan, const DatHeader& h,
                                      bool* keys_short) {
  // Each file must hold what the header counts: bytes the file lacks count only
  // when the writes about to be made supply them (a power loss can take appends
  // that the journal still holds, never anything before the last checkpoint).
  auto covered = [&](int id, uint64_t from, uint64_t to) {
    std::vector<std::pair<uint64_t, uint64_t>> rs;
    for (const auto& p : plan)
      if (p.file == id) rs.push_back({p.off, p.off + p.data.size()});
    std::sort(rs.begin(), rs.end());
    for (const auto& [lo, hi] : rs) {
      if (lo > from) break;
      from = std::max(from, hi);
    }
    return from >= to;
  };
  auto enough = [&](int id, uint64_t need) {
    uint64_t size = 0;
    Check(File(id)->Size(&size));
    return size >= need || covered(id, size, need);
  };
  if (!enough(0, kSlotBase + uint64_t(h.high) * slot_size))
    return decl.data_name + " is shorter than its " + std::to_string(h.high) + " records";
  if (mem && !enough(1, kNotesBase + uint64_t(h.high) * uint64_t(nlen)))
    return Companion(decl.data_name, "MEM") + " is shorter than the notes of " +
           std::to_string(h.high) + " records";
  if (keys_short && !(h.flags & kKeysInvalid)) {
    for (int k = 0; k < nkeys; ++k) {
      if (!File(KeyId(k))) continue;
      KeyHeader kh{};
      if (!Read(KeyId(k), 0, sizeof kh, reinterpret_cast<uint8_t*>(&kh))) continue;
      if (!enough(KeyId(k), uint64_t(kh.npages) * kPage)) *keys_short = true;
    }
  }
  return {};
}

void DataFile::Impl::ReplayAll(bool* keys_short) {
  JournalScan s = ScanJournal(hdr);
  if (!s.damage.empty() && !s.harmless) {
    // A file that is short even of what the journal could supply is named too.
    std::string short_file = ShortFile({}, hdr, nullptr);
    throw StoreError{short_file.empty() ? 0 : kInvalidRecordDeclaration, EUCLEAN, nullptr,
                     (short_file.empty() ? "" : short_file + "\n") + s.damage +
                         "\nNothing was changed: voxtool check tells more,\n" +
                         "voxtool repair salvages what it can"};
  }
  std::vector<Pending> plan;
  PlanWrites(s.chain, &plan);
  DatHeader end = s.chain.empty() ? hdr : EntryHeaderImage(s.chain.back());
  bool short_keys = false;
  pending.swap(plan);
  std::string short_file;
  try {
    short_file = ShortFile(pending, end, &short_keys);
  } catch (...) {
    pending.swap(plan);
    throw;
  }
  pending.swap(plan);
  if (!short_file.empty())
    throw StoreError{kInvalidRecordDeclaration, EUCLEAN, nullptr,
                     short_file + "\nNothing was changed: voxtool check tells more"};
  if (short_keys) {
    if (keys_short) {
      *keys_short = true;
      return;
    }
    throw StoreError{kInvalidKeyFile, EUCLEAN};
  }
  if (s.chain.empty()) {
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
  for (const auto& w : plan) WriteFile(w.file, w.off, w.data.data(), w.data.size());
  cache.Clear();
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
    // Without unlocked reads (a network folder) a first pass is made under the
    // lock anyway: nothing to gain there.
    if (!network && unlocked_reads) cache.CacheWritten(w.file, w.off, w.data.data(), w.data.size());
    WriteFile(w.file, w.off, w.data.data(), w.data.size());
    cache.PatchCache(w.file, w.off, w.data.data(), w.data.size());
  }
  pending.clear();
  hdr = nh;
  work = nh;
  cache.SetHeader(nh);
  FlushWritten();
}

}  // namespace vox::store
