// The two passes over a whole file set under the lock: the rebuild of the keys
// from the records, and the integrity check of records, notes and keys (which
// check.cpp drives).
#include "store/internal/btree.h"
#include "store/internal/engine_impl.h"

namespace vox::store {

using namespace fmt;  // the file layout

// Builds each key file afresh from the records. The journal first starts a new
// generation (every file made durable), so that no older entry is replayed over
// the new keys, which are written in place; then the keys are marked invalid on
// disk, with the new generation, so a crash or power loss part way leaves a mark
// that makes the next operation rebuild again (and the open accept key files
// that the rebuild left unreadable).
void DataFile::Impl::RebuildLocked() {
  if (nkeys == 0) return;
  pending.clear();
  uint64_t salt = Checkpoint();
  DatHeader h = hdr;
  h.flags |= kKeysInvalid;
  h.salt = salt;
  h.jend = kJournalStart;
  WriteHeaderDirect(h);
  Check(dat->Sync());
  hdr = h;
  cache.Clear();
  std::vector<std::vector<Bytes>> entries(static_cast<size_t>(nkeys));
  for (int32_t rn = 1; uint32_t(rn) <= hdr.high; ++rn) {
    Bytes s = ReadSlot(rn);
    if (s[0] != kLive) continue;
    for (int k = 0; k < nkeys; ++k) entries[size_t(k)].push_back(Entry(k, s.data() + 8, rn));
  }
  for (int k = 0; k < nkeys; ++k) {
    auto& es = entries[size_t(k)];
    std::sort(es.begin(), es.end());
    uint32_t E = key_len[size_t(k)];
    size_t leaf_cap = (kPage - 16) / E, inner_cap = (kPage - 16) / (E + 4);
    // Leaves filled to three quarters so that inserts do not split at once.
    size_t per_leaf = std::max<size_t>(1, leaf_cap * 3 / 4),
           per_inner = std::max<size_t>(2, inner_cap * 3 / 4);
    std::vector<Bytes> pages(1);
    std::vector<std::pair<uint32_t, Bytes>> level;  // page, first entry of its subtree
    size_t i = 0;
    do {
      size_t n = std::min(per_leaf, es.size() - i);
      Bytes p(kPage, 0);
      p[0] = 1;
      Put16(p.data() + 2, uint16_t(n));
      for (size_t j = 0; j < n; ++j) std::memcpy(p.data() + 16 + j * E, es[i + j].data(), E);
      uint32_t pg = uint32_t(pages.size());
      if (!level.empty()) Put32(pages[level.back().first].data() + 4, pg);
      level.push_back({pg, n ? es[i] : Bytes(E, 0)});
      pages.push_back(std::move(p));
      i += n;
    } while (i < es.size());
    while (level.size() > 1) {
      std::vector<std::pair<uint32_t, Bytes>> up;
      for (size_t a = 0; a < level.size();) {
        size_t n = std::min(per_inner + 1, level.size() - a);
        if (level.size() - a - n == 1) --n;  // never leave a single child for the last page
        Bytes p(kPage, 0);
        p[0] = 2;
        Put16(p.data() + 2, uint16_t(n - 1));
        Put32(p.data() + 4, level[a].first);
        for (size_t j = 1; j < n; ++j) {
          uint8_t* q = p.data() + 16 + (j - 1) * (E + 4);
          std::memcpy(q, level[a + j].second.data(), E);
          Put32(q + E, level[a + j].first);
        }
        uint32_t pg = uint32_t(pages.size());
        up.push_back({pg, level[a].second});
        pages.push_back(std::move(p));
        a += n;
      }
      level.swap(up);
    }
    KeyHeader kh{};
    std::memcpy(kh.magic, kKeyMagic, 8);
    kh.entry_len = E;
    kh.root = level[0].first;
    kh.npages = uint32_t(pages.size());
    kh.count = uint32_t(es.size());
    pages[0].assign(kPage, 0);
    std::memcpy(pages[0].data(), &kh, sizeof kh);
    Bytes all;
    all.reserve(pages.size() * kPage);
    for (auto& p : pages) all.insert(all.end(), p.begin(), p.end());
    EnvFile* f = keys[size_t(k)].get();
    Check(f->Truncate(0));
    Check(f->Write(0, all.data(), all.size()));
    Check(f->Sync());
  }
  h = hdr;
  h.flags &= ~kKeysInvalid;
  h.seq = hdr.seq + 1;
  WriteHeaderDirect(h);
  Check(dat->Sync());
  hdr = h;
  work = h;
  cache.Clear();
  cache.SetHeader(hdr);
}

std::vector<std::string> DataFile::Impl::CheckLocked(const std::vector<bool>& usable,
                                                     const RecordVisitor& each) {
  std::vector<std::string> problems;
  auto problem = [&](std::string s) {
    if (problems.size() < 100) problems.push_back(std::move(s));
  };
  std::vector<uint8_t> status(size_t(hdr.high) + 1, 0);
  std::vector<uint32_t> next(size_t(hdr.high) + 1, 0);
  uint32_t live = 0;
  std::vector<std::vector<Bytes>> expect(static_cast<size_t>(nkeys));
  for (int32_t rn = 1; uint32_t(rn) <= hdr.high; ++rn) {
    Bytes s(slot_size);
    if (!Read(kDatId, SlotOff(rn), slot_size, s.data())) {
      problem("record " + std::to_string(rn) + " unreadable");
      continue;
    }
    status[size_t(rn)] = s[0];
    next[size_t(rn)] = Get32(s.data() + 4);
    if (s[0] == kLive) {
      ++live;
      if (nlen > 0) {
        // A notes block is text: all zero bytes are a hole, never written.
        Bytes nb(size_t(nlen), 0);
        if (!Read(kMemId, NotesOff(rn), size_t(nlen), nb.data()))
          problem("notes of record " + std::to_string(rn) + " unreadable");
        else if (std::all_of(nb.begin(), nb.end(), [](uint8_t c) { return c == 0; }))
          problem("notes of record " + std::to_string(rn) + " are zero bytes, never written");
      }
      if (each) each(rn, s.data() + 8);
      for (int k = 0; k < nkeys; ++k) expect[size_t(k)].push_back(Entry(k, s.data() + 8, rn));
    } else if (s[0] != kDeleted) {
      problem("record " + std::to_string(rn) + " has a bad status byte");
    }
  }
  if (live != hdr.live)
    problem("live count " + std::to_string(hdr.live) + " but " + std::to_string(live) + " records");
  // Free list: every deleted record exactly once, newest first, no loop.
  std::vector<bool> seen(size_t(hdr.high) + 1, false);
  uint32_t nfree = 0;
  for (uint32_t r = hdr.free_head; r != 0; r = next[r]) {
    if (r > hdr.high) {
      problem("free list leaves the file at " + std::to_string(r));
      break;
    }
    if (seen[r]) {
      problem("free list loops at " + std::to_string(r));
      break;
    }
    seen[r] = true;
    ++nfree;
    if (status[r] != kDeleted) problem("free list holds live record " + std::to_string(r));
  }
  for (uint32_t r = 1; r <= hdr.high; ++r)
    if (status[r] == kDeleted && !seen[r])
      problem("deleted record " + std::to_string(r) + " not in the free list");
  (void)nfree;
  for (int k = 0; k < nkeys; ++k) {
    const std::string& kn = decl.keys[size_t(k)].name;
    auto& ex = expect[size_t(k)];
    std::sort(ex.begin(), ex.end());
    if (!decl.keys[size_t(k)].duplicates) {
      for (size_t i = 1; i < ex.size(); ++i)
        if (std::memcmp(ex[i].data(), ex[i - 1].data(), ex[i].size() - 4) == 0)
          problem(kn + ": records " + std::to_string(EntryRecord(ex[i - 1])) + " and " +
                  std::to_string(EntryRecord(ex[i])) + " share a unique key");
    }
    if (!usable[size_t(k)]) continue;
    try {
      Tree t(*this, k);
      std::vector<Bytes> got = t.All(&problems);
      for (size_t i = 1; i < got.size(); ++i)
        if (!(got[i - 1] < got[i])) problem(kn + ": entries out of order at " + std::to_string(i));
      if (got.size() != t.count()) problem(kn + ": header count differs from entries");
      if (got != ex) {
        problem(kn + ": entries differ from the records (" + std::to_string(got.size()) +
                " entries, " + std::to_string(ex.size()) + " records)");
      } else {
        for (const auto& e : ex) {
          auto f = t.Seek(e, false);
          if (!f || *f != e) {
            problem(kn + ": entry of record " + std::to_string(EntryRecord(e)) + " not reachable");
            break;
          }
        }
      }
    } catch (const StoreError&) {
      problem(kn + ": key file damaged");
    }
  }
  return problems;
}

}  // namespace vox::store
