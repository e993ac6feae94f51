// The journal: generations, the parse and scan of entries, their encoding and
// append, and the journal's side of a checkpoint.
#include "store/internal/journal.h"

#include <algorithm>

namespace vox::store {

using namespace fmt;  // the file layout

uint64_t Journal::Salt() {
  JournalHeader jh{};
  size_t got = 0;
  Check(file_->Read(0, &jh, sizeof jh, &got));
  if (got != sizeof jh || std::memcmp(jh.magic, kJnlMagic, 8) != 0) return 0;
  return jh.salt;
}

std::optional<Bytes> Journal::ParseEntry(const Bytes& j, uint64_t off, uint64_t salt,
                                         uint64_t seq) const {
  return Parse(j, off, salt, seq, true);
}

Bytes Journal::ReadAll() {
  uint64_t size = 0;
  Check(file_->Size(&size));
  Bytes j(size_t(std::min(size, kJournalSize)));
  size_t got = 0;
  if (!j.empty()) Check(file_->Read(0, j.data(), j.size(), &got));
  j.resize(got);
  return j;
}

std::optional<std::pair<uint64_t, Bytes>> Journal::DamagedInterrupted(const DatHeader& h) {
  if (!(h.flags & kBusy)) return std::nullopt;
  const Bytes j = ReadAll();
  JournalHeader jh{};
  if (j.size() < sizeof jh) return std::nullopt;
  std::memcpy(&jh, j.data(), sizeof jh);
  // Where the operation's entry went: after the header's position, or at the
  // start of a newer generation when a checkpoint came first.
  std::vector<std::pair<uint64_t, uint64_t>> places = {{h.salt, h.jend}};
  if (jh.salt > h.salt) places.push_back({jh.salt, kJournalStart});
  for (const auto& [salt, at] : places) {
    if (ParseEntry(j, at, salt, h.seq + 1)) return std::nullopt;  // whole: the replay completes it
    if (auto e = Parse(j, at, salt, h.seq + 1, false))
      if (EntryHeaderImage(*e).seq == h.seq + 1 &&
          std::memcmp(EntryHeaderImage(*e).magic, kDatMagic, 8) == 0)
        return std::make_pair(at, std::move(*e));
  }
  return std::nullopt;
}

std::optional<Bytes> Journal::Parse(const Bytes& j, uint64_t off, uint64_t salt, uint64_t seq,
                                    bool sum_checked) const {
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
  if (sum_checked && sum != Hash64(e.data(), e.size() - 8)) return std::nullopt;
  // The writes must fit the entry and name files that exist; the last one is the
  // data file's header.
  size_t p = sizeof eh;
  WriteHeader wh{};
  for (uint32_t i = 0; i < eh.nwrites; ++i) {
    if (p + sizeof(WriteHeader) > e.size() - 8) return std::nullopt;
    std::memcpy(&wh, e.data() + p, sizeof wh);
    p += sizeof wh;
    if (wh.file >= file_count_ || (wh.file == kMemId && !notes_) || wh.len > e.size() - 8 - p)
      return std::nullopt;
    p += (wh.len + 7) & ~size_t{7};
  }
  if (p != e.size() - 8) return std::nullopt;
  if (eh.nwrites == 0 || wh.file != 0 || wh.off != 0 || wh.len != sizeof(DatHeader))
    return std::nullopt;
  return e;
}

DatHeader Journal::EntryHeaderImage(const Bytes& e) {
  DatHeader h;
  std::memcpy(&h, e.data() + e.size() - 8 - sizeof h, sizeof h);
  return h;
}

uint64_t Journal::EntrySeq(const Bytes& e) {
  EntryHeader eh;
  std::memcpy(&eh, e.data(), sizeof eh);
  return eh.seq;
}

void Journal::EntryWrites(const Bytes& e, bool header, std::vector<Pending>* out) {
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
JournalScan Journal::Scan(const DatHeader& h) {
  const std::string name = Name();
  const Bytes j = ReadAll();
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
  if (salt < h.salt) return header_damaged(name + ": its header does not match " + data_name_);
  if (h.jend < kJournalStart || h.jend > kJournalSize) {
    JournalScan t;
    t.damage = data_name_ + ": its header names a place outside " + name;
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

JournalScan Journal::WalkChain(const Bytes& j, uint64_t salt, uint64_t need_end,
                               uint64_t need_seq) {
  JournalScan s;
  const std::string name = Name();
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
                   data_name_ + " names";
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
    s.damage = name + ": its entries do not end where " + data_name_ + " says";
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

void Journal::PlanWrites(const std::vector<Bytes>& es, std::vector<Pending>* out) {
  for (const auto& e : es) EntryWrites(e, false, out);
  if (!es.empty()) EntryWrites(es.back(), true, out);
}

size_t Journal::EntrySize(const std::vector<Pending>& writes) {
  size_t size = sizeof(EntryHeader) + 8 + sizeof(WriteHeader) + sizeof(DatHeader);
  for (const auto& p : writes) size += sizeof(WriteHeader) + ((p.data.size() + 7) & ~size_t{7});
  return size;
}

Bytes Journal::Encode(const std::vector<Pending>& writes, uint64_t salt, uint64_t seq,
                      size_t size) {
  Bytes e(size, 0);
  EntryHeader eh{kEntryMagic, static_cast<uint32_t>(writes.size()), salt,
                 seq,         static_cast<uint32_t>(size),          0};
  std::memcpy(e.data(), &eh, sizeof eh);
  size_t p = sizeof eh;
  for (const auto& w : writes) {
    WriteHeader wh{static_cast<uint8_t>(w.file), {}, static_cast<uint32_t>(w.data.size()), w.off};
    std::memcpy(e.data() + p, &wh, sizeof wh);
    p += sizeof wh;
    std::memcpy(e.data() + p, w.data.data(), w.data.size());
    p += (w.data.size() + 7) & ~size_t{7};
  }
  uint64_t sum = Hash64(e.data(), size - 8);
  std::memcpy(e.data() + size - 8, &sum, 8);
  return e;
}

void Journal::Append(uint64_t at, const Bytes& e) {
  // The journal only grows within a generation (a checkpoint of an older
  // program may shrink it, and starts a new one), so a size seen in this
  // generation that has room spares asking again; growing asks always, as
  // another station may have grown it meanwhile.
  EntryHeader eh;
  std::memcpy(&eh, e.data(), sizeof eh);
  if (eh.salt != seen_salt_ || at + e.size() > seen_size_) {
    uint64_t jsize = 0;
    Check(file_->Size(&jsize));
    if (at + e.size() > jsize) {
      uint64_t want =
          std::min(kJournalSize, (at + e.size() + kJournalGrow - 1) / kJournalGrow * kJournalGrow);
      Bytes zeros(want - jsize, 0);
      Check(file_->Write(jsize, zeros.data(), zeros.size()));
      jsize = want;
    }
    seen_salt_ = eh.salt;
    seen_size_ = jsize;
  }
  Check(file_->Write(at, e.data(), e.size()));
  Check(file_->Sync());
}

uint64_t Journal::Restart(uint64_t data_salt) {
  JournalHeader jh{};
  std::memcpy(jh.magic, kJnlMagic, 8);
  jh.salt = std::max(Salt(), data_salt) + 1;
  Check(file_->Write(0, &jh, sizeof jh));
  Check(file_->Sync());
  // The older entries are void now (another generation), and stay where they
  // are: the next entries overwrite them in blocks already allocated.
  return jh.salt;
}

void Journal::Create(uint64_t salt) {
  Bytes j(kJournalInitial, 0);
  JournalHeader jh{};
  std::memcpy(jh.magic, kJnlMagic, 8);
  jh.salt = salt;
  std::memcpy(j.data(), &jh, sizeof jh);
  Check(file_->Truncate(0));
  Check(file_->Write(0, j.data(), j.size()));
  Check(file_->Sync());
}

}  // namespace vox::store
