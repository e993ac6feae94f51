// The engine's side of the journal: the data file's header, the commit of an
// operation, the checkpoint, and the replay of the journal into the files.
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
  JournalScan s = journal.Scan(hdr);
  if (!s.damage.empty() && !s.harmless) {
    // A file that is short even of what the journal could supply is named too.
    std::string short_file = ShortFile({}, hdr, nullptr);
    throw StoreError{short_file.empty() ? 0 : kInvalidRecordDeclaration, EUCLEAN, nullptr,
                     (short_file.empty() ? "" : short_file + "\n") + s.damage +
                         "\nNothing was changed: voxtool check tells more,\n" +
                         "voxtool repair salvages what it can"};
  }
  std::vector<Pending> plan;
  Journal::PlanWrites(s.chain, &plan);
  DatHeader end = s.chain.empty() ? hdr : Journal::EntryHeaderImage(s.chain.back());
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
  return journal.Restart(hdr.salt);
}

void DataFile::Impl::Commit() {
  if (pending.empty()) return;
  uint64_t salt = journal.Salt();
  uint64_t at = (salt != hdr.salt || salt == 0) ? kJournalStart : hdr.jend;
  size_t size = Journal::EntrySize(pending);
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
  Bytes e = Journal::Encode(pending, salt, nh.seq, size);

  DatHeader mark = hdr;
  mark.flags |= kBusy;
  WriteHeaderDirect(mark);
  journal.Append(at, e);
  for (const auto& w : pending) {
    // Without unlocked reads (a network folder) a first pass is made under the
    // lock anyway: nothing to gain there.
    if (!file_lock.network() && unlocked_reads)
      cache.CacheWritten(w.file, w.off, w.data.data(), w.data.size());
    WriteFile(w.file, w.off, w.data.data(), w.data.size());
    cache.PatchCache(w.file, w.off, w.data.data(), w.data.size());
  }
  pending.clear();
  hdr = nh;
  work = nh;
  cache.SetHeader(nh);
  file_lock.FlushWritten();
}

}  // namespace vox::store
