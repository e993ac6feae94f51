// The engine's side of the journal: the data file's header, the commit of an
// operation, the checkpoint, and the replay of the journal into the files.
#include <set>
#include <tuple>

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
  layout_mended = false;
  if (h.record_len != uint32_t(rlen) || h.notes_len != uint32_t(nlen) ||
      h.nkeys != uint32_t(nkeys) || h.slot_size != slot_size) {
    if (!LayoutShown())
      throw StoreError{kInvalidRecordDeclaration, 0, nullptr,
                       decl.data_name + ": its header's record layout is not its declaration's" +
                           "\nNothing was changed: voxtool check tells more"};
    h.record_len = uint32_t(rlen);
    h.notes_len = uint32_t(nlen);
    h.nkeys = uint32_t(nkeys);
    h.slot_size = slot_size;
    layout_mended = true;
  }
  if (h.high > 0x7fffffffu || h.free_head > h.high || h.live > h.high)
    Damaged(kInvalidRecordDeclaration);
  hdr = h;
}

bool DataFile::Impl::LayoutShown() {
  Bytes d(kSlotBase - sizeof(DatHeader), 0), want(d.size(), 0);
  size_t got = 0;
  Check(dat->Read(sizeof(DatHeader), d.data(), d.size(), &got));
  WriteDescription(want.data(), want.size());
  if (got == d.size() && d == want) return true;
  if (!repairing) return false;
  uint64_t size = 0;
  Check(dat->Size(&size));
  const uint64_t n = size > kSlotBase ? (size - kSlotBase) / slot_size : 0;
  if (n == 0) return false;  // nothing to show it
  Bytes chunk;
  for (uint64_t first = 0; first < n;) {
    const uint64_t count = std::min<uint64_t>(n - first, (1u << 20) / slot_size + 1);
    chunk.assign(size_t(count * slot_size), 0);
    Check(dat->Read(kSlotBase + first * slot_size, chunk.data(), chunk.size(), &got));
    if (got != chunk.size()) return false;
    for (uint64_t i = 0; i < count; ++i) {
      const uint8_t status = chunk[size_t(i * slot_size)];
      if (status != kLive && status != kDeleted) return false;
    }
    first += count;
  }
  return true;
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

std::string DataFile::Impl::InterruptedDamage(const DatHeader& h) {
  auto d = journal.DamagedInterrupted(h);
  if (!d) return {};
  std::vector<Pending> writes;
  Journal::EntryWrites(d->second, false, &writes);
  std::set<uint32_t> records;
  for (const auto& w : writes) {
    if (w.data.empty()) continue;
    if (w.file == kDatId && w.off >= kSlotBase) {
      for (uint64_t o = w.off; o < w.off + w.data.size(); o += slot_size - (o - kSlotBase) % slot_size)
        records.insert(uint32_t((o - kSlotBase) / slot_size + 1));
    } else if (w.file == kMemId && w.off >= kNotesBase && nlen > 0) {
      records.insert(uint32_t((w.off - kNotesBase) / uint64_t(nlen) + 1));
    }
  }
  std::string list;
  size_t n = 0;
  for (uint32_t r : records) {
    if (n++ == 20) {
      list += ", ...";
      break;
    }
    list += (list.empty() ? "" : ", ") + std::to_string(r);
  }
  return Companion(decl.data_name, "JNL") + ": the entry at byte " + std::to_string(d->first) +
         " is damaged; it holds the operation a station was applying when it stopped, which " +
         "cannot be completed, and the files may hold part of it: its change to " +
         (records.empty() ? std::string("the keys")
                          : "record" + std::string(records.size() > 1 ? "s " : " ") + list +
                                " (record, notes and keys)") +
         " may be lost or half made";
}

bool DataFile::Impl::ReplayAll(bool* keys_short) {
  if (hdr.flags & kBusy) {
    std::string lost = InterruptedDamage(hdr);
    if (!lost.empty())
      throw StoreError{0, EUCLEAN, nullptr,
                       lost + "\nNothing was changed: voxtool check tells more,\n" +
                           "voxtool repair salvages what it can"};
  }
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
      return false;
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
    return false;
  }
  DatHeader mark = hdr;
  mark.flags |= kBusy;
  WriteHeaderDirect(mark);
  for (const auto& w : plan) WriteFile(w.file, w.off, w.data.data(), w.data.size());
  cache.Clear();
  ReadHeader();
  return true;
}

uint64_t DataFile::Impl::Checkpoint() {
  for (int id = 0; id < FileCount(); ++id)
    if (File(id)) Check(File(id)->Sync());
  return journal.Restart(hdr.salt);
}

void DataFile::Impl::CheckpointAfterReplay() {
  const uint64_t salt = Checkpoint();
  DatHeader nh = hdr;
  nh.seq = hdr.seq + 1;
  nh.salt = salt;
  nh.jend = kJournalStart;
  WriteHeaderDirect(nh);
  Check(dat->Sync());
  hdr = nh;
}

std::vector<Pending> DataFile::Impl::JournalImages() {
  // A write that another pending write overlaps goes whole: runs measured
  // against the files would let the earlier write's bytes stand where the later
  // one puts back what the files held.
  std::vector<char> overlapped(pending.size(), 0);
  std::vector<size_t> by_place(pending.size());
  for (size_t i = 0; i < by_place.size(); ++i) by_place[i] = i;
  std::sort(by_place.begin(), by_place.end(), [&](size_t a, size_t b) {
    return std::tie(pending[a].file, pending[a].off) < std::tie(pending[b].file, pending[b].off);
  });
  // In order of place: a write overlaps a later one when it reaches past the
  // start of the next, and an earlier one when it starts before the furthest
  // end so far.
  uint64_t reach = 0;
  for (size_t i = 1; i < by_place.size(); ++i) {
    const Pending &a = pending[by_place[i - 1]], &b = pending[by_place[i]];
    if (a.file != b.file) {
      reach = 0;
      continue;
    }
    reach = std::max(reach, a.off + a.data.size());
    if (a.off + a.data.size() > b.off) overlapped[by_place[i - 1]] = 1;
    if (reach > b.off) overlapped[by_place[i]] = 1;
  }
  std::vector<Pending> out;
  Bytes old(kPage);
  for (size_t at = 0; at < pending.size(); ++at) {
    const Pending& w = pending[at];
    if (w.file < KeyId(0) || w.off % kPage != 0 || w.data.size() != kPage || overlapped[at] ||
        !cache.ReadRaw(w.file, w.off, kPage, old.data())) {
      out.push_back(w);
      continue;
    }
    // A key page that the files hold whole: only the bytes that differ from it,
    // in runs, compared a word at a time (a run may take a few unchanged bytes
    // along). Runs less than kGap apart are taken as one: entries moved along a
    // leaf often match the old bytes by chance (blank-padded names), and each
    // run costs a write header.
    constexpr size_t kGap = 128, kWord = 8, kWords = kPage / kWord;
    const uint8_t* src = w.data.data();
    auto differs = [&](size_t k) {
      uint64_t a, b;
      std::memcpy(&a, src + k * kWord, kWord);
      std::memcpy(&b, old.data() + k * kWord, kWord);
      return a != b;
    };
    for (size_t k = 0; k < kWords;) {
      while (k < kWords && !differs(k)) ++k;
      if (k == kWords) break;
      size_t from = k, end = ++k;
      for (; k < kWords && (k - end) * kWord < kGap; ++k)
        if (differs(k)) end = k + 1;
      k = end;
      out.push_back({w.file, w.off + from * kWord, Bytes(src + from * kWord, src + end * kWord)});
    }
  }
  return out;
}

void DataFile::Impl::Commit() {
  if (pending.empty()) return;
  RefuseUnsafeWrite();
  uint64_t salt = journal.Salt();
  uint64_t at = (salt != hdr.salt || salt == 0) ? kJournalStart : hdr.jend;
  std::vector<Pending> images = JournalImages();
  size_t size = Journal::EntrySize(images);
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
  images.push_back({0, 0, hb});
  pending.push_back({0, 0, std::move(hb)});  // the header goes last
  Bytes e = Journal::Encode(images, salt, nh.seq, size);

  DatHeader mark = hdr;
  mark.flags |= kBusy;
  WriteHeaderDirect(mark);
  journal.Append(at, e);
  // What the header says the data and notes files hold before these writes.
  const uint64_t held[2] = {SlotOff(int32_t(hdr.high) + 1), NotesOff(int32_t(hdr.high) + 1)};
  for (const auto& w : pending) {
    if (unlocked_reads || file_lock.network())
      cache.CacheWritten(w.file, w.off, w.data.data(), w.data.size(),
                         w.file <= kMemId ? held[w.file] : 0);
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
