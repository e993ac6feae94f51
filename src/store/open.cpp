// Opening, closing and creating the files of the set, with the checks at open.
#include "store/internal/engine_impl.h"

namespace vox::store {

using namespace fmt;  // the file layout

// The hold and the file lock are dropped before dat and jnl are reset, because both are taken
// through those files. OpenFiles calls this first, and DoOpen calls it again after OpenFiles has
// already closed on failure.
void DataFile::Impl::CloseFiles() {
  DropHold();
  UnlockFile();
  unlocked_reads = false;
  lease_gen = 0;
  opened_as.clear();
  dat.reset();
  mem.reset();
  jnl.reset();
  keys.clear();
  open = false;
  cache.Invalidate();
}

// Returns a user-level code such as kPathNotFound or kFileNotFound, and throws only when OpenCode
// has no code for the OS error. The journal is created when missing, but the data and notes files
// must exist.
int DataFile::Impl::OpenFiles(bool create_keys) {
  CloseFiles();
  if (!env->Exists(dir)) return kPathNotFound;
  file_lock.set_network(!env->SharedPageCache(dir));
  cache.set_network(file_lock.network());
  auto open_one = [&](const std::string& path, OpenMode mode, std::unique_ptr<EnvFile>* f) {
    int rc = OpenOwn(env, path, mode, f);
    if (rc == 0) return 0;
    int code = OpenCode(rc);
    if (code < 0) throw StoreError{0, rc};
    return code;
  };
  int code = open_one(DatPath(), OpenMode::kExisting, &dat);
  if (code == 0) code = open_one(JnlPath(), OpenMode::kCreate, &jnl);
  // The lock probe lies in the journal, so it runs as soon as the journal is open.
  if (code == 0) ProveLocks();
  if (code == 0 && nlen > 0) code = open_one(MemPath(), OpenMode::kExisting, &mem);
  bool key_missing = false;
  for (int k = 0; code == 0 && k < nkeys; ++k) {
    std::unique_ptr<EnvFile> f;
    int c = open_one(KeyPath(k), create_keys ? OpenMode::kCreate : OpenMode::kExisting, &f);
    // A missing key file only flags the set, while any other failure ends the loop. The file,
    // opened or not, is pushed so that key k keeps index k.
    if (c == kFileNotFound) {
      key_missing = true;
    } else if (c != 0) {
      code = c;
    }
    keys.push_back(std::move(f));
  }
  if (code != 0) {
    CloseFiles();
    return code;
  }
  NoteIdentities();
  if (key_missing) {
    // The length check comes first: a file of another declaration is fatal.
    WaitState w;
    LockOnly(w);
    Unlocker unlock{*this};
    ReadHeader();
    return kKeyFileMustBeRebuilt;
  }
  return 0;
}

void DataFile::Impl::NoteIdentities() {
  // There is one slot per file id, plus a last slot for the journal, matching the id == n test in
  // CheckInPlace. A file whose Identity fails stays nullopt, and CheckInPlace then checks only its
  // size.
  opened_as.assign(size_t(FileCount()) + 1, std::nullopt);
  for (int id = 0; id <= FileCount(); ++id) {
    EnvFile* f = id == FileCount() ? jnl.get() : File(id);
    platform::FileId fid;
    if (f && f->Identity(&fid) == 0) opened_as[size_t(id)] = fid;
  }
}

// The header, the key and notes headers, the replay and LoadState all happen under one hold of the
// file lock. The set is marked open and its position reset only after all of them succeed. Key
// problems come back as codes with the files closed, while a damaged notes header throws.
int DataFile::Impl::DoOpen() {
  if (open) return kFileAlreadyOpen;
  int code = OpenFiles(false);
  if (code != 0) {
    CloseFiles();
    return code;
  }
  int key_code = 0;
  {
    WaitState w;
    LockOnly(w);
    Unlocker unlock{*this};
    ReadHeader();
    // Keys marked invalid are being rebuilt: their files may be unreadable
    // until the rebuild (in LoadState) completes.
    bool rebuilding = (hdr.flags & kKeysInvalid) != 0;
    for (int k = 0; k < nkeys && !rebuilding; ++k) {
      KeyHeader kh{};
      size_t got = 0;
      Check(keys[size_t(k)]->Read(0, &kh, sizeof kh, &got));
      // For example, an empty key file has npages 2 and root 1, which passes. A root of 0, or one
      // at or past npages, points outside the file, and a different entry_len means another
      // declaration.
      if (got != sizeof kh || std::memcmp(kh.magic, kKeyMagic, 8) != 0 ||
          kh.entry_len != key_len[size_t(k)] || kh.npages < 2 || kh.root == 0 ||
          kh.root >= kh.npages)
        key_code = kInvalidKeyFile;
    }
    if (key_code == 0 && mem) {
      NotesHeader nh{};
      size_t got = 0;
      Check(mem->Read(0, &nh, sizeof nh, &got));
      if (got != sizeof nh || std::memcmp(nh.magic, kMemMagic, 8) != 0)
        throw StoreError{kInvalidRecordDeclaration, EUCLEAN, nullptr,
                         Companion(decl.data_name, "MEM") + ": its header is damaged" +
                             "\nNothing was changed: voxtool check tells more"};
      if (nh.notes_len != uint32_t(nlen)) throw StoreError{kInvalidRecordDeclaration, 0};
    }
    // Where nothing may be written, the files hold every completed operation
    // already (each was flushed before its unlock); only an interrupted one
    // needs the replay, which is then refused.
    if (key_code == 0 && (no_writes.empty() || (hdr.flags & kBusy))) {
      // The replay checks the journal and the files' lengths before it writes.
      bool keys_short = false;
      // When ReplayAll returns true on a network folder, a checkpoint follows. A short key file
      // becomes kInvalidKeyFile instead of an error.
      if (ReplayAll(&keys_short) && file_lock.network()) CheckpointAfterReplay();
      if (keys_short) key_code = kInvalidKeyFile;
    }
    if (key_code == 0) {
      LoadState();
      if (w.recovering) FinishRecovery();
    }
  }
  if (key_code != 0) {
    CloseFiles();
    return key_code;
  }
  // The position starts before the first record in record-number order. Reads from the cache
  // without the file lock are allowed only on a local folder, where the page cache is shared.
  open = true;
  current = 0;
  order = 0;
  pos_rec = 0;
  pos_entry.clear();
  Moved();
  hold_armed = false;
  held = 0;
  unlocked_reads = !file_lock.network();
  file_lock.WarnIfUnlockable();
  return 0;
}

// On a network folder whose locks the platform does not trust, the environment is asked whether
// the probe byte keeps two holders apart. If it does not, the reason is stored for
// RefuseUnsafeWrite. The static flag shows the notice once per process.
void DataFile::Impl::ProveLocks() {
  no_writes.clear();
  if (!file_lock.network() || platform::TrustLocks()) return;
  bool apart = true;
  Check(env->LocksKeepApart(JnlPath(), kProbeByte, &apart));
  if (apart) return;
  no_writes = decl.data_name +
              " lies in a folder whose file locks do not keep two stations apart";
  static bool told = false;
  if (told || !GetHooks().notice) return;
  told = true;
  GetHooks().notice("Warning", {decl.data_name + " lies in a folder whose file locks",
                                "do not keep two stations apart: the mount gives",
                                "every station's lock to all of them (bindfs, for",
                                "one, forwards a mount's locks as one owner).",
                                "Nothing will be written here. With one station",
                                "per mount, start it with VOXMERIL_TRUST_LOCKS=1."});
}

void DataFile::Impl::RefuseUnsafeWrite() const {
  if (no_writes.empty()) return;
  throw StoreError{kAccessDenied, ENOLCK, nullptr,
                   no_writes + ": nothing was written\nWith one station per mount, start " +
                       "it with VOXMERIL_TRUST_LOCKS=1"};
}

void DataFile::Impl::WriteNew(const std::string& path, const Bytes& content) {
  std::unique_ptr<EnvFile> f;
  Check(OpenOwn(env, path, OpenMode::kTruncate, &f));
  Check(f->Write(0, content.data(), content.size()));
  Check(f->Sync());
}

// Page 0 holds the header, with root 1 and count 0, and page 1 is the root leaf with zero entries.
// KeepAside treats a key file as holding data only when it has a nonzero count or more than these
// two pages.
Bytes DataFile::Impl::EmptyKeyFile(int k) const {
  Bytes b(2 * kPage, 0);
  KeyHeader kh{};
  std::memcpy(kh.magic, kKeyMagic, 8);
  kh.entry_len = key_len[size_t(k)];
  kh.root = 1;
  kh.npages = 2;
  kh.count = 0;
  std::memcpy(b.data(), &kh, sizeof kh);
  b[kPage] = 1;  // an empty leaf
  return b;
}

void DataFile::Impl::DoCreate() {
  const std::vector<std::string> kept = CreateUnderLock();
  // Told once the lock is released: the user may take their time to read it,
  // and the new set exists by then, as the lines say.
  if (!kept.empty() && GetHooks().notice) GetHooks().notice("Files Kept Aside", kept);
}

// The Unlock guard releases the lock and closes the journal on every exit, the early return
// included. An existing data file means the set was already created, so nothing is written. The
// data file is written last, under a temporary name and then renamed, so it appears only once the
// other files are written.
std::vector<std::string> DataFile::Impl::CreateUnderLock() {
  if (open) CloseFiles();
  if (!env->Exists(dir)) throw StoreError{kPathNotFound, ENOENT};
  file_lock.set_network(!env->SharedPageCache(dir));
  Check(OpenOwn(env, JnlPath(), OpenMode::kCreate, &jnl));
  ProveLocks();
  WaitState w;
  LockOnly(w);
  struct Unlock {
    Impl& im;
    ~Unlock() {
      im.UnlockFile();
      im.jnl.reset();
    }
  } unlock{*this};
  if (env->Exists(DatPath())) return {};
  RefuseUnsafeWrite();
  std::vector<std::string> kept = KeepAside();

  if (nlen > 0) {
    Bytes m(kNotesBase, 0);
    NotesHeader nh{};
    std::memcpy(nh.magic, kMemMagic, 8);
    nh.notes_len = uint32_t(nlen);
    std::memcpy(m.data(), &nh, sizeof nh);
    WriteNew(MemPath(), m);
  }
  for (int k = 0; k < nkeys; ++k) WriteNew(KeyPath(k), EmptyKeyFile(k));

  // The low bit is always set, so the salt is never zero. The same value goes to the journal and
  // to the data header.
  uint64_t salt = (uint64_t(env->NowMs()) << 8) | 1;
  journal.Create(salt);

  Bytes d(kSlotBase, 0);
  DatHeader h = NewHeader();
  h.salt = salt;
  std::memcpy(d.data(), &h, sizeof h);
  WriteDescription(d.data() + sizeof h, kSlotBase - sizeof h);
  std::string tmp = DatPath() + ".new";
  WriteNew(tmp, d);
  Check(env->Rename(tmp, DatPath()));
  Check(env->SyncDir(dir));
  return kept;
}

DatHeader DataFile::Impl::NewHeader() const {
  DatHeader h{};
  std::memcpy(h.magic, kDatMagic, 8);
  h.record_len = uint32_t(rlen);
  h.notes_len = uint32_t(nlen);
  h.nkeys = uint32_t(nkeys);
  h.slot_size = slot_size;
  h.jend = kJournalStart;
  return h;
}

void DataFile::Impl::WriteDescription(uint8_t* p, size_t room) const {
  // Each field and key takes 32 bytes after an 8-byte pair of counts. For example, 10 fields and 2
  // keys need 8 + 32 * 12 = 392 bytes ahead of kSlotBase. Names are cut to 24 bytes.
  size_t need = 8 + 32 * (decl.fields.size() + decl.keys.size());
  if (need > room) throw StoreError{kInvalidRecordDeclaration, EINVAL};
  Put32(p, uint32_t(decl.fields.size()));
  Put32(p + 4, uint32_t(decl.keys.size()));
  p += 8;
  for (size_t i = 0; i < decl.fields.size(); ++i, p += 32) {
    std::memcpy(p, decl.fields[i].name.data(), std::min<size_t>(24, decl.fields[i].name.size()));
    p[24] = uint8_t(decl.fields[i].type);
    Put16(p + 26, uint16_t(field_off[i]));
    Put16(p + 28, uint16_t(decl.fields[i].width));
  }
  for (const auto& k : decl.keys) {
    std::memcpy(p, k.name.data(), std::min<size_t>(24, k.name.size()));
    p[24] = k.duplicates ? 1 : 0;
    p[25] = uint8_t(std::min<size_t>(6, k.components.size()));
    for (size_t c = 0; c < k.components.size() && c < 6; ++c) p[26 + c] = uint8_t(k.components[c]);
    p += 32;
  }
}

// ENOENT is attached only for a missing file.
void DataFile::Impl::EnsureOpen(const char* text) {
  if (open) return;
  int code = 0;
  Run(text, [&] { code = DoOpen(); });
  if (code != 0) Fatal(text, StoreError{code, code == kFileNotFound ? ENOENT : 0});
}

}  // namespace vox::store
