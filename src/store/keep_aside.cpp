// A data file missing while the other files of its set hold something (a
// partial copy, a slip of the hand): they are kept under names of their own
// before the new set is created over them, never emptied or deleted.
#include "store/internal/engine_impl.h"

namespace vox::store {

using namespace fmt;  // the file layout

std::vector<std::string> DataFile::Impl::KeepAside() {
  struct Sibling {
    std::string path, name;
    bool journal;
  };
  std::vector<Sibling> set;
  if (nlen > 0) set.push_back({MemPath(), Companion(decl.data_name, "MEM"), false});
  for (int k = 0; k < nkeys; ++k)
    set.push_back({KeyPath(k), KeyFileName(decl.data_name, k + 1), false});
  set.push_back({JnlPath(), Companion(decl.data_name, "JNL"), true});

  // What a create writes before the data file: a notes header, empty keys, a
  // journal without entries. Anything beyond that is someone's data.
  auto holds = [&](const Sibling& s) {
    std::unique_ptr<EnvFile> f;
    EnvFile* file = s.journal ? jnl.get() : nullptr;
    if (!file) {
      if (OpenOwn(env, s.path, OpenMode::kExisting, &f) != 0) return false;
      file = f.get();
    }
    uint64_t size = 0;
    Check(file->Size(&size));
    if (!s.journal && s.path != MemPath()) {
      // Keys: entries counted, or more pages than an empty key file has.
      KeyHeader kh{};
      size_t got = 0;
      Check(file->Read(0, &kh, sizeof kh, &got));
      bool counted = got == sizeof kh && std::memcmp(kh.magic, kKeyMagic, 8) == 0 && kh.count > 0;
      return counted || size > 2 * kPage;
    }
    // Notes or journal entries: any byte past the header.
    uint64_t from = s.journal ? kJournalStart : kNotesBase;
    uint64_t end = std::min(size, kJournalSize);
    if (end <= from) return false;
    Bytes rest(size_t(end - from));
    size_t got = 0;
    Check(file->Read(from, rest.data(), rest.size(), &got));
    return std::any_of(rest.begin(), rest.begin() + long(got), [](uint8_t c) { return c != 0; });
  };
  std::vector<const Sibling*> keep;
  for (const auto& s : set)
    if (holds(s)) keep.push_back(&s);
  if (keep.empty()) return {};

  int n = 1;
  auto taken = [&](int i) {
    for (const auto& s : set)
      if (env->Exists(s.path + ".kept-" + std::to_string(i))) return true;
    return false;
  };
  while (taken(n)) ++n;
  const std::string suffix = ".kept-" + std::to_string(n);
  std::vector<std::string> lines = {
      decl.data_name + " was missing, but other files of its set held data.",
      "They are kept, and a new, empty " + decl.data_name + " set was created:"};
  for (const Sibling* s : keep) {
    const std::string to = s->path + suffix;
    if (s->journal) {
      // The journal carries the file lock, so it stays where it is: its
      // content is copied, and the create then writes it anew.
      uint64_t size = 0;
      Check(jnl->Size(&size));
      Bytes all(size_t(size), 0);
      size_t got = 0;
      Check(jnl->Read(0, all.data(), all.size(), &got));
      std::unique_ptr<EnvFile> f;
      Check(OpenOwn(env, to, OpenMode::kTruncate, &f));
      Check(f->Write(0, all.data(), got));
      Check(f->Sync());
    } else {
      Check(env->Rename(s->path, to));
    }
    lines.push_back("  " + s->name + " is now " + s->name + suffix);
  }
  Check(env->SyncDir(dir));
  AppendReport(env, Path("VOXMERIL.DMP"), lines);
  return lines;
}

}  // namespace vox::store
