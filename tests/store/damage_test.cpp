// Damaged files: one changed byte in every part of the journals' entries,
// applied or not yet applied, and every file cut short. The open gives back
// exactly the recordings of before, or refuses with a report and changes
// nothing; the check (which changes nothing either) reports what the open
// refuses; and the repair leaves a sound catalogue, saying what it did.
#include <cstddef>
#include <fstream>

#include "catalogue/files.h"
#include "store/internal/format.h"
#include "store_fixture.h"

namespace vox::store::test {
namespace {

using Files = std::map<std::string, std::string>;

// The folder's files, but for the dump file that an error report appends to.
Files ReadFiles(const std::string& dir) {
  Files out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename() == "VOXMERIL.DMP") continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

void WriteFiles(const std::string& dir, const Files& files) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
  for (const auto& [name, bytes] : files)
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

// Every live record's bytes (and notes) by record number.
using Recordings = std::map<int32_t, std::string>;

// Opens and reads the file; nullopt when the open refuses (a returned code or
// the error report), with the report in *report.
std::optional<Recordings> OpenAndRead(const FileDecl& decl, const std::string& dir,
                                      std::vector<std::string>* report = nullptr) {
  HookRecorder hooks;
  std::vector<uint8_t> rec(size_t(decl.record_len()));
  std::vector<char> notes(size_t(decl.notes_len) + 1);
  try {
    DataFile f(decl, rec.data(), decl.notes_len ? notes.data() : nullptr, dir);
    f.Open();
    if (ErrorCode() != 0) return std::nullopt;
    Recordings r;
    f.SetOrder(0);
    while (!f.Eof()) {
      f.Next();
      r[f.Pointer()] =
          std::string(rec.begin(), rec.end()) + std::string(notes.data(), size_t(decl.notes_len));
    }
    return r;
  } catch (const ProgramExit&) {
    if (report) *report = hooks.report;
    return std::nullopt;
  }
}

// Where the whole entries of a journal lie.
std::vector<std::pair<size_t, size_t>> EntrySpans(const std::string& jnl) {
  std::vector<std::pair<size_t, size_t>> spans;
  fmt::JournalHeader jh;
  std::memcpy(&jh, jnl.data(), sizeof jh);
  for (size_t at = fmt::kJournalStart; at + sizeof(fmt::EntryHeader) <= jnl.size();) {
    fmt::EntryHeader eh;
    std::memcpy(&eh, jnl.data() + at, sizeof eh);
    if (eh.magic != fmt::kEntryMagic || eh.salt != jh.salt || eh.total_len == 0) break;
    spans.push_back({at, eh.total_len});
    at += eh.total_len;
  }
  return spans;
}

// A catalogue state: its files, and the recordings an open gives.
struct State {
  Files files;
  Recordings recs;
};

class DamageTest : public StoreTest {
 public:
  // The recording file: 120 recordings, keys rebuilt (a checkpoint, so that the
  // journal does not hold them all), then add, put, delete and an add that takes
  // the deleted place. "applied": as they are. "unapplied": the data, notes and
  // key files of before the last two operations with the journal of after them,
  // as a power loss may leave them.
  void SeedRecordings() {
    AlbBuffer b{};
    auto f = NewAlb(b);
    for (int16_t n = 1; n <= 120; ++n) {
      Fill(b, n, "Artist " + std::to_string(n % 9), "Name", 'R', "notes " + std::to_string(n));
      f->Add();
    }
    f->RebuildKeys();
    Fill(b, 121, "Added", "X", 'T', "added notes");
    f->Add();
    f->Get(2);
    SetText(b.GROUP_NAME, 30, "Changed");
    f->Put();
    Files older = ReadFiles(dir_);
    f->Get(3);
    f->Delete();
    before_last_ = ReadCopy(catalogue::AlbDecl());
    Fill(b, 122, "Reused", "Y", 'C', "reused notes");
    f->Add();
    f->Close();
    applied_ = {ReadFiles(dir_), Read(catalogue::AlbDecl())};
    Files mixed = older;
    mixed["VOXMERIL.JNL"] = applied_.files["VOXMERIL.JNL"];
    unapplied_ = {mixed, applied_.recs};
  }

  // The control file: record 1 written six times; the same two states.
  void SeedControl() {
    CtlBuffer c{};
    DataFile f(catalogue::CtlDecl(), c.record(), nullptr, dir_);
    f.Create();
    f.Open();
    c.TAPE_NUM = 0;
    f.Add();
    Files older;
    for (int32_t v = 1; v <= 5; ++v) {
      if (v == 4) older = ReadFiles(dir_);
      if (v == 5) before_last_ = ReadCopy(catalogue::CtlDecl());
      f.Get(1);
      c.TAPE_NUM = v * 7;
      f.Put();
    }
    f.Close();
    applied_ = {ReadFiles(dir_), Read(catalogue::CtlDecl())};
    Files mixed = older;
    mixed["VOX_CTL.JNL"] = applied_.files["VOX_CTL.JNL"];
    unapplied_ = {mixed, applied_.recs};
  }

  Recordings Read(const FileDecl& decl) {
    auto r = OpenAndRead(decl, dir_);
    EXPECT_TRUE(r.has_value());
    return r.value_or(Recordings{});
  }

  // The same, from a copy of the folder: an open replays the journal and starts
  // it afresh, which would take the entries the seeds are making.
  Recordings ReadCopy(const FileDecl& decl) {
    TempDir copy("voxcopy");
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      std::filesystem::copy_file(e.path(), copy.path() / e.path().filename());
    auto r = OpenAndRead(decl, copy.str());
    EXPECT_TRUE(r.has_value());
    return r.value_or(Recordings{});
  }

  // The damaged files in place: the check reports damage exactly when the open
  // refuses; a refusal changes nothing and its report says what is wrong;
  // otherwise the open gives `expect`. Returns whether the open refused.
  bool ExpectNoLoss(const FileDecl& decl, const Files& damaged, const Recordings& expect,
                    const std::string& where) {
    WriteFiles(dir_, damaged);
    std::vector<std::string> problems = CheckIntegrity(decl, dir_);
    EXPECT_TRUE(ReadFiles(dir_) == damaged) << where << ": the check changed the files";
    std::vector<std::string> report;
    auto got = OpenAndRead(decl, dir_, &report);
    if (!got) {
      EXPECT_TRUE(ReadFiles(dir_) == damaged) << where << ": a refused open changed the files";
      EXPECT_FALSE(problems.empty()) << where << ": the open refused a catalogue the check passed";
      if (!report.empty()) {
        EXPECT_GT(report.size(), 4u) << where << ": the report says no more than the code";
      }
      return true;
    }
    EXPECT_TRUE(*got == expect) << where << ": the open gave other recordings";
    EXPECT_TRUE(problems.empty()) << where << ": " << problems[0];
    return false;
  }

  // After a refusal: the repair says what it did and leaves a sound file.
  void ExpectRepaired(const FileDecl& decl, const std::string& where) {
    HookRecorder hooks;
    std::vector<uint8_t> rec(size_t(decl.record_len()));
    std::vector<char> notes(size_t(decl.notes_len) + 1);
    DataFile f(decl, rec.data(), decl.notes_len ? notes.data() : nullptr, dir_);
    std::vector<std::string> did;
    ASSERT_NO_THROW(did = f.Repair())
        << where << ": " << (hooks.report.empty() ? "" : hooks.report.back());
    EXPECT_FALSE(did.empty()) << where << ": the repair said nothing";
    std::vector<std::string> problems = CheckIntegrity(decl, dir_);
    EXPECT_TRUE(problems.empty()) << where << ": after the repair: " << problems[0];
  }

  State applied_, unapplied_;
  Recordings before_last_;  // the unapplied state without its last operation
};

std::string Flip(std::string bytes, size_t at) {
  bytes[at] = char(bytes[at] ^ 0x5A);
  return bytes;
}

// Positions within an entry: its header (magic, count, salt, sequence, length),
// the first write's header, its first byte, the middle, the last byte of the
// last image, the checksum.
std::vector<size_t> Positions(size_t len) {
  return {0, 5, 9, 17, 25, 32, 40, 48, len / 2, len - 9, len - 1};
}

TEST_F(DamageTest, AFlippedByteInAnyJournalEntryNeverLosesAFinishedChange) {
  struct Case {
    const FileDecl* decl;
    void (DamageTest::*seed)();
  };
  for (const Case& c : {Case{&catalogue::AlbDecl(), &DamageTest::SeedRecordings},
                        Case{&catalogue::CtlDecl(), &DamageTest::SeedControl}}) {
    FreshFolder();
    (this->*c.seed)();
    const std::string jnl = c.decl->data_name.substr(0, c.decl->data_name.rfind('.')) + ".JNL";
    // The unapplied state as a station that died applying its operation leaves
    // it too: the data file's header marked busy.
    State interrupted = unapplied_;
    interrupted.files[c.decl->data_name][offsetof(fmt::DatHeader, flags)] |= char(fmt::kBusy);
    for (int kind : {0, 1, 2}) {
      const State& s = kind == 0 ? applied_ : kind == 1 ? unapplied_ : interrupted;
      const std::string state = kind == 0 ? " applied" : kind == 1 ? " unapplied" : " interrupted";
      fmt::DatHeader h;
      std::memcpy(&h, s.files.at(c.decl->data_name).data(), sizeof h);
      auto spans = EntrySpans(s.files.at(jnl));
      ASSERT_GE(spans.size(), 3u) << jnl;
      // The journal's own header: its mark and its generation.
      for (size_t p : {0, 7, 8, 12, 15}) {
        std::string where = jnl + state + " header byte " + std::to_string(p);
        Files damaged = s.files;
        damaged[jnl] = Flip(damaged[jnl], p);
        ExpectNoLoss(*c.decl, damaged, s.recs, where);
      }
      for (size_t i = 0; i < spans.size(); ++i) {
        const auto [off, len] = spans[i];
        // Entries up to the data file's journal end were finished and applied;
        // past it, the last one may be the torn tail of an operation that did
        // not happen, which gives the state without it.
        bool finished = off + len <= h.jend;
        bool last = i + 1 == spans.size();
        for (size_t p : Positions(len)) {
          std::string where =
              jnl + state + " entry " + std::to_string(i) + " byte " + std::to_string(p);
          Files damaged = s.files;
          damaged[jnl] = Flip(damaged[jnl], off + p);
          const Recordings& expect = (!finished && last) ? before_last_ : s.recs;
          bool refused = ExpectNoLoss(*c.decl, damaged, expect, where);
          EXPECT_EQ(refused, finished || !last) << where;
          if (refused && p == 17) {
            ExpectRepaired(*c.decl, where);
            // Nothing was lost from the files: the repair gives them all back.
            if (finished) {
              EXPECT_TRUE(Read(*c.decl) == s.recs) << where << ": after the repair";
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vox::store::test

namespace vox::store::test {
namespace {

// Every file of both sets cut to nothing, to its header, to half and by one
// byte. A file whose lost part the journal still holds comes back whole at the
// open; any other cut is refused (the check says what) and repaired.
TEST_F(DamageTest, EveryFileCutShortNeverLosesAFinishedChange) {
  struct Case {
    const FileDecl* decl;
    void (DamageTest::*seed)();
    std::vector<std::string> files;
  };
  for (const Case& c :
       {Case{&catalogue::AlbDecl(),
             &DamageTest::SeedRecordings,
             {"VOXMERIL.DAT", "VOXMERIL.MEM", "VOXMERIL.K01", "VOXMERIL.K02", "VOXMERIL.K03",
              "VOXMERIL.JNL"}},
        Case{&catalogue::CtlDecl(), &DamageTest::SeedControl, {"VOX_CTL.DAT", "VOX_CTL.JNL"}}}) {
    FreshFolder();
    (this->*c.seed)();
    for (const std::string& name : c.files) {
      const std::string& bytes = applied_.files.at(name);
      for (size_t cut : {size_t{0}, size_t{4096}, bytes.size() / 2, bytes.size() - 1}) {
        std::string where =
            name + " cut to " + std::to_string(cut) + " of " + std::to_string(bytes.size());
        Files damaged = applied_.files;
        damaged[name] = bytes.substr(0, cut);
        bool refused = ExpectNoLoss(*c.decl, damaged, applied_.recs, where);
        // The journal's zeros past its last entry are no loss.
        if (name.ends_with(".JNL") && cut == bytes.size() - 1) {
          EXPECT_FALSE(refused) << where;
        }
        // Nothing but the file itself holds its header.
        if (cut == 0) {
          EXPECT_TRUE(refused) << where;
        }
        if (!refused) continue;
        ExpectRepaired(*c.decl, where);
        // The records are all in the data file: a lost key file or journal
        // loses none of them.
        if (!name.ends_with(".DAT") && !name.ends_with(".MEM")) {
          EXPECT_TRUE(Read(*c.decl) == applied_.recs) << where << ": after the repair";
        }
      }
    }
  }
}

}  // namespace
}  // namespace vox::store::test
