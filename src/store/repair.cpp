// The repair of a damaged file set: salvages what can be salvaged, under the
// file lock, and says what it did and what was lost.
#include "store/internal/btree.h"
#include "store/internal/engine_impl.h"

namespace vox::store {

using namespace fmt;  // the file layout

namespace {

std::string Range(uint32_t from, uint32_t to) {
  return from == to ? std::to_string(from) : std::to_string(from) + " to " + std::to_string(to);
}

}  // namespace

std::vector<std::string> DataFile::Impl::RepairFiles() {
  std::vector<std::string> did;
  auto say = [&](std::string s) { did.push_back(std::move(s)); };
  const std::string mem_name = Companion(decl.data_name, "MEM");
  CloseFiles();
  if (!env->Exists(dir)) throw StoreError{kPathNotFound, ENOENT};
  file_lock.set_network(!env->SharedPageCache(dir));
  cache.set_network(file_lock.network());
  Check(OpenOwn(env, DatPath(), OpenMode::kExisting, &dat));
  if (!env->Exists(JnlPath())) say(Companion(decl.data_name, "JNL") + " was missing: made anew");
  Check(OpenOwn(env, JnlPath(), OpenMode::kCreate, &jnl));
  if (nlen > 0) {
    if (!env->Exists(MemPath()))
      say(mem_name + " was missing: made anew, every record's notes lost");
    Check(OpenOwn(env, MemPath(), OpenMode::kCreate, &mem));
  }
  for (int k = 0; k < nkeys; ++k) {
    std::unique_ptr<EnvFile> f;
    Check(OpenOwn(env, KeyPath(k), OpenMode::kCreate, &f));
    keys.push_back(std::move(f));
  }
  ProveLocks();
  RefuseUnsafeWrite();
  WaitState w;
  LockOnly(w);
  Unlocker unlock{*this};
  cache.Clear();

  // The data file's header: made anew from the declaration when it is damaged
  // (a file of another declaration is not this repair's to change).
  bool new_header = false;
  try {
    repairing = true;
    struct Done {
      bool& flag;
      ~Done() { flag = false; }
    } done{repairing};
    ReadHeader();
    if (layout_mended)
      say(decl.data_name + ": its header's record layout (bytes 8 to 23) was damaged: set to " +
          "record length " + std::to_string(rlen) + ", notes length " + std::to_string(nlen) +
          ", " + std::to_string(nkeys) + " keys, slot size " + std::to_string(slot_size) +
          ", as its records and declaration show");
  } catch (const StoreError& e) {
    if (e.err != EUCLEAN) throw;
    DatHeader h = NewHeader();
    uint64_t size = 0;
    Check(dat->Size(&size));
    h.high = size > kSlotBase
                 ? uint32_t(std::min<uint64_t>((size - kSlotBase) / slot_size, 0x7fffffff))
                 : 0;
    hdr = h;
    new_header = true;
    say(decl.data_name + ": its header was damaged: made anew, " + std::to_string(h.high) +
        " record places found; the journal was not replayed");
  }
  {
    Bytes d(kSlotBase, 0);
    size_t got = 0;
    Check(dat->Read(0, d.data(), d.size(), &got));
    Bytes want(kSlotBase - sizeof(DatHeader), 0);
    WriteDescription(want.data(), want.size());
    if (got < kSlotBase ||
        std::memcmp(d.data() + sizeof(DatHeader), want.data(), want.size()) != 0) {
      WriteFile(kDatId, sizeof(DatHeader), want.data(), want.size());
      if (!new_header) say(decl.data_name + ": its self-description was damaged: written anew");
    }
  }

  // The journal: a sound chain is replayed as an open would; past a damage only
  // the whole entries after it, which can only bring regions forward.
  if (!new_header) {
    // An interrupted operation whose entry is damaged is given up; the keys are
    // made from the records below, whatever part of it reached them.
    std::string lost = InterruptedDamage(hdr);
    if (!lost.empty()) say(lost + ": given up");
    JournalScan s = journal.Scan(hdr);
    std::vector<Bytes> apply;
    if (s.damage.empty()) {
      apply = std::move(s.chain);
    } else {
      say(s.damage);
      if (!s.harmless) {
        say("not replayed: the journal's entries up to the damaged one; an operation of "
            "theirs whose writes had not reached the files is lost");
        if (!s.later.empty())
          say("applied: the " + std::to_string(s.later.size()) +
              " whole operations that follow the damaged entry");
        apply = std::move(s.later);
      }
    }
    std::vector<Pending> plan;
    Journal::PlanWrites(apply, &plan);
    for (const auto& p : plan) WriteFile(p.file, p.off, p.data.data(), p.data.size());
    cache.Clear();
    if (!apply.empty()) ReadHeader();
  }

  // Lengths: records the data file no longer holds are lost; missing notes
  // become blank notes.
  uint64_t size = 0;
  Check(dat->Size(&size));
  uint32_t whole =
      size > kSlotBase ? uint32_t(std::min<uint64_t>((size - kSlotBase) / slot_size, hdr.high)) : 0;
  if (whole < hdr.high) {
    say(decl.data_name + " was cut short: records " + Range(whole + 1, hdr.high) + " lost");
    hdr.high = whole;
  }
  if (size > kSlotBase + uint64_t(hdr.high) * slot_size)
    Check(dat->Truncate(kSlotBase + uint64_t(hdr.high) * slot_size));
  if (mem) {
    NotesHeader nh{};
    size_t got = 0;
    Check(mem->Read(0, &nh, sizeof nh, &got));
    if (got != sizeof nh || std::memcmp(nh.magic, kMemMagic, 8) != 0 ||
        nh.notes_len != uint32_t(nlen)) {
      Bytes m(kNotesBase, 0);
      NotesHeader fresh{};
      std::memcpy(fresh.magic, kMemMagic, 8);
      fresh.notes_len = uint32_t(nlen);
      std::memcpy(m.data(), &fresh, sizeof fresh);
      WriteFile(kMemId, 0, m.data(), m.size());
      say(mem_name + ": its header was damaged: written anew");
    }
  }
  cache.Clear();

  // Records: a status that is neither live nor deleted makes the record deleted;
  // the free list and the live count are made from the statuses.
  std::vector<uint32_t> deleted;
  std::vector<uint32_t> blanked, bad;
  uint32_t live = 0;
  Bytes blank(size_t(nlen), ' ');
  for (uint32_t rn = 1; rn <= hdr.high; ++rn) {
    Bytes s(slot_size);
    if (!cache.ReadRaw(kDatId, SlotOff(int32_t(rn)), slot_size, s.data())) break;  // lengths checked above
    if (s[0] != kLive && s[0] != kDeleted) {
      bad.push_back(rn);
      s[0] = kDeleted;
    }
    if (s[0] == kDeleted) {
      deleted.push_back(rn);
      continue;
    }
    ++live;
    if (mem) {
      Bytes nb(size_t(nlen), 0);
      if (!cache.ReadRaw(kMemId, NotesOff(int32_t(rn)), size_t(nlen), nb.data()) ||
          std::all_of(nb.begin(), nb.end(), [](uint8_t c) { return c == 0; })) {
        WriteFile(kMemId, NotesOff(int32_t(rn)), blank.data(), blank.size());
        blanked.push_back(rn);
      }
    }
  }
  for (uint32_t rn : bad)
    say("record " + std::to_string(rn) + " had a damaged status: now deleted");
  if (!blanked.empty()) {
    std::string list;
    for (size_t i = 0; i < blanked.size() && i < 20; ++i)
      list += (i ? ", " : "") + std::to_string(blanked[i]);
    if (blanked.size() > 20) list += ", ...";
    say("notes lost of " + std::to_string(blanked.size()) + " records (" + list +
        "): blank notes put in");
  }
  // Deleted records chained newest number first, as deletes leave them.
  uint32_t head = 0;
  for (uint32_t rn : deleted) {
    Bytes s(slot_size);
    if (!cache.ReadRaw(kDatId, SlotOff(int32_t(rn)), slot_size, s.data())) continue;
    if (s[0] != kDeleted || Get32(s.data() + 4) != head) {
      s[0] = kDeleted;
      Put32(s.data() + 4, head);
      WriteFile(kDatId, SlotOff(int32_t(rn)), s.data(), s.size());
    }
    head = rn;
  }
  if (hdr.live != live || hdr.free_head != head)
    say(decl.data_name + ": record count and free list made from the records");
  hdr.live = live;
  hdr.free_head = head;
  hdr.flags &= ~kBusy;
  hdr.seq += 1;
  WriteHeaderDirect(hdr);
  cache.Clear();

  // Everything durable, then a new journal generation that the header names.
  uint64_t salt = Checkpoint();
  hdr.salt = salt;
  hdr.jend = kJournalStart;
  WriteHeaderDirect(hdr);
  Check(dat->Sync());
  work = hdr;
  if (nkeys > 0) {
    RebuildLocked();
    say("keys rebuilt from the records");
  }

  // What a repair cannot decide: records that share a unique key.
  for (int k = 0; k < nkeys; ++k) {
    if (decl.keys[size_t(k)].duplicates) continue;
    std::vector<Bytes> es;
    for (uint32_t rn = 1; rn <= hdr.high; ++rn) {
      Bytes s = ReadSlot(int32_t(rn));
      if (s[0] == kLive) es.push_back(Entry(k, s.data() + 8, int32_t(rn)));
    }
    std::sort(es.begin(), es.end());
    for (size_t i = 1; i < es.size(); ++i)
      if (std::memcmp(es[i].data(), es[i - 1].data(), es[i].size() - 4) == 0)
        say("records " + std::to_string(EntryRecord(es[i - 1])) + " and " +
            std::to_string(EntryRecord(es[i])) + " share " + decl.keys[size_t(k)].name +
            ": change one of them");
  }
  return did;
}

}  // namespace vox::store
