// The integrity check: every file of the set, the journal, the records, notes
// and keys, read as the next open would leave them and changed in no way.
#include "store/internal/btree.h"
#include "store/internal/engine_impl.h"

namespace vox::store {

using namespace fmt;  // the file layout

std::vector<std::string> DataFile::Impl::CheckFiles(const RecordVisitor& each) {
  std::vector<std::string> problems;
  auto problem = [&](std::string s) {
    if (problems.size() < 100) problems.push_back(std::move(s));
  };
  const bool was_open = open;
  struct Done {
    Impl& im;
    bool was_open;
    ~Done() {
      im.pending.clear();
      im.UnlockFile();
      im.cache.Invalidate();
      if (!was_open) im.CloseFiles();
    }
  } done{*this, was_open};
  try {
    if (!was_open) {
      CloseFiles();
      if (!env->Exists(dir)) return {"the folder " + dir + " does not exist"};
      file_lock.set_network(!env->SharedPageCache(dir));
      cache.set_network(file_lock.network());
      // Nothing is created, nothing written: a file that is missing is reported,
      // and a folder this user may only read can be checked too.
      auto open_one = [&](const std::string& path, const std::string& name,
                          std::unique_ptr<EnvFile>* f) {
        int rc = env->Open(path, OpenMode::kReadOnly, f);
        if (rc == ENOENT)
          problem(name + " is missing");
        else if (!PlantedName(rc, path).empty())
          problem(PlantedName(rc, path));
        else if (rc != 0)
          problem(name + " cannot be opened: " + std::strerror(rc));
        return rc == 0;
      };
      if (!open_one(DatPath(), decl.data_name, &dat)) return problems;
      open_one(JnlPath(), Companion(decl.data_name, "JNL"), &jnl);
      if (nlen > 0) open_one(MemPath(), Companion(decl.data_name, "MEM"), &mem);
      for (int k = 0; k < nkeys; ++k) {
        std::unique_ptr<EnvFile> f;
        if (!open_one(KeyPath(k), KeyFileName(decl.data_name, k + 1), &f))
          problems.back() += " (voxtool rebuild-keys makes it again)";
        keys.push_back(std::move(f));
      }
      if (nlen > 0 && !mem) return problems;
    }
    WaitState w;
    if (jnl) LockOnly(w);
    try {
      ReadHeader();
    } catch (const StoreError&) {
      problem(decl.data_name + ": its header is damaged or of another declaration");
      return problems;
    }
    if (layout_mended)
      problem(decl.data_name + ": its header's record layout (bytes 8 to 23) is damaged; its " +
              "self-description shows the declaration's, which the next change writes back " +
              "(voxtool repair does it now)");
    cache.Clear();

    // The journal: what the next open would replay becomes the pending writes, so
    // that everything below reads the files as that replay leaves them.
    if (!jnl) {
      if (hdr.jend != kJournalStart || (hdr.flags & kBusy))
        problem("the changes since the last checkpoint cannot be read back");
    } else {
      std::string lost = InterruptedDamage(hdr);
      if (!lost.empty()) problem(lost);
      JournalScan s = journal.Scan(hdr);
      if (!s.damage.empty()) {
        problem(s.damage);
      } else {
        std::vector<Pending> plan = pending.list();
        Journal::PlanWrites(s.chain, &plan);
        pending.swap(plan);
        if (!s.chain.empty()) hdr = Journal::EntryHeaderImage(s.chain.back());
      }
    }
    std::string short_file = ShortFile(pending, hdr, nullptr);
    if (!short_file.empty()) problem(short_file);

    if (mem) {
      NotesHeader nh{};
      if (!Read(kMemId, 0, sizeof nh, reinterpret_cast<uint8_t*>(&nh)) ||
          std::memcmp(nh.magic, kMemMagic, 8) != 0 || nh.notes_len != uint32_t(nlen))
        problem(Companion(decl.data_name, "MEM") + ": its header is damaged");
    }
    // Keys marked invalid are being rebuilt: the next operation makes them anew.
    std::vector<bool> usable(size_t(nkeys), !(hdr.flags & kKeysInvalid));
    for (int k = 0; k < nkeys; ++k) {
      if (!usable[size_t(k)]) continue;
      const std::string name = KeyFileName(decl.data_name, k + 1);
      KeyHeader kh{};
      if (!File(KeyId(k))) {
        usable[size_t(k)] = false;
      } else if (!Read(KeyId(k), 0, sizeof kh, reinterpret_cast<uint8_t*>(&kh)) ||
                 std::memcmp(kh.magic, kKeyMagic, 8) != 0 || kh.entry_len != key_len[size_t(k)] ||
                 kh.npages < 2 || kh.root == 0 || kh.root >= kh.npages) {
        problem(name + ": its header is damaged; " + RebuildHint());
        usable[size_t(k)] = false;
      } else {
        uint64_t size = 0;
        Check(File(KeyId(k))->Size(&size));
        bool covered = size >= uint64_t(kh.npages) * kPage;
        if (!covered) {
          bool ks = false;
          ShortFile(pending, hdr, &ks);
          covered = !ks;
        }
        if (!covered) {
          problem(name + " is shorter than its " + std::to_string(kh.npages) + " pages; " +
                  RebuildHint());
          usable[size_t(k)] = false;
        }
      }
    }
    for (auto& p : CheckLocked(usable, each)) problem(std::move(p));
  } catch (const StoreError& e) {
    problem(std::string("the check stopped: ") + std::strerror(e.err));
  }
  return problems;
}

}  // namespace vox::store
