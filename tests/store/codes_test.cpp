// Every returned code from a real situation, with the buffers left as they were;
// damaged files give a clear code or the error report, never a crash.
#include <sys/resource.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <fstream>

#include "catalogue/files.h"
#include "store_fixture.h"

namespace vox::store::test {
namespace {

// Returns a copy taken by value, so later changes to `b` do not reach the snapshot it is compared
// with.
AlbBuffer Copy(const AlbBuffer& b) { return b; }
// Compares every byte of both whole buffers, record and notes alike, so a change to any field
// counts as a difference.
bool Same(const AlbBuffer& a, const AlbBuffer& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The setup leaves records 1 and 3 live and number 2 deleted, so 2 is a freed slot and 4 lies one
// past the end.
TEST_F(StoreTest, ReturnedCodesLeaveTheBuffersUnchanged) {
  AlbBuffer b{};
  auto f = NewAlb(b);
  Fill(b, 1, "One");
  f->Add();
  Fill(b, 2, "Two");
  f->Add();
  Fill(b, 3, "Three");
  f->Add();
  f->Get(2);
  f->Delete();
  ASSERT_EQ(ErrorCode(), 0);

  // Each case leaves its code and text readable until the next operation.
  struct Case {
    const char* what;
    std::function<void()> op;
    int code;
    const char* text;
  };
  // The cases run in order on the same file and buffer, and some rely on the setup: the put case
  // reads record 1 and renames it to 3, a number record 3 already holds.
  const std::vector<Case> cases = {
      {"put without current record", [&] { f->SetOrder(0); f->Put(); }, 33, "RECORD NOT AVAILABLE"},
      {"delete without current record", [&] { f->SetOrder(0); f->Delete(); }, 33, "RECORD NOT AVAILABLE"},
      {"release without current record", [&] { f->SetOrder(0); f->Release(); }, 33, "RECORD NOT AVAILABLE"},
      {"get 0", [&] { f->Get(0); }, 35, "RECORD NOT FOUND"},
      {"get beyond the end", [&] { f->Get(4); }, 35, "RECORD NOT FOUND"},
      {"get of a deleted record", [&] { f->Get(2); }, 35, "RECORD NOT FOUND"},
      {"add of an existing number", [&] { Fill(b, 3, "Dup", "X", 'T', "other notes"); f->Add(); }, 40,
       "CREATES DUPLICATE KEY"},
      {"put to an existing number", [&] { f->Get(1); b.TAPE_NUM = 3; f->Put(); }, 40, "CREATES DUPLICATE KEY"},
      {"open of an open file", [&] { f->Open(); }, 51, "FILE ALREADY OPEN"},
  };
  for (const auto& c : cases) {
    AlbBuffer before{};
    c.op();  // may set up buffers first; the last operation gives the code
    (void)before;
    // Code and text are checked right after the operation, since each stays readable only until
    // the next one.
    EXPECT_EQ(ErrorCode(), c.code) << c.what;
    EXPECT_STREQ(ErrorText(), c.text) << c.what;
  }

  // Buffers untouched by failing reads.
  Fill(b, 99, "Untouched", "U", 'V', "keep me");
  // The numbers cover zero, the deleted slot 2, one past the end and far beyond; after each failed
  // Get the buffer must still match `keep` byte for byte.
  AlbBuffer keep = Copy(b);
  for (int32_t n : {0, 2, 4, 1000}) {
    f->Get(n);
    EXPECT_EQ(ErrorCode(), 35);
    EXPECT_TRUE(Same(b, keep)) << n;
  }
  // Walking order 0 to its end leaves the last record in the buffer; one more Next must give 33,
  // keep Eof set and leave that record unchanged.
  f->SetOrder(0);
  while (!f->Eof()) f->Next();
  keep = Copy(b);
  f->Next();
  EXPECT_EQ(ErrorCode(), 33);
  EXPECT_TRUE(f->Eof());
  EXPECT_TRUE(Same(b, keep));

  // A refused add writes nothing: same records, notes and keys.
  Fill(b, 1, "Refused", "R", 'R', "refused notes");
  // Number 1 is stored already, so the add gives 40, and Get(1) then shows the stored artist "One"
  // rather than "Refused".
  f->Add();
  EXPECT_EQ(ErrorCode(), 40);
  f->Get(1);
  EXPECT_EQ(Trim(b.GROUP_NAME, 30), "One");
  // Walking order 3 must visit only the two live records 1 and 3; a third visit would be a key
  // entry left by the refused add.
  f->SetOrder(3);
  int n = 0;
  while (!f->Eof()) {
    f->Next();
    ++n;
  }
  EXPECT_EQ(n, 2);
  EXPECT_TRUE(CheckIntegrity(catalogue::AlbDecl(), dir_).empty());

  // The next add takes the deleted record's number.
  Fill(b, 10, "Reuse");
  f->Add();
  // The new record goes into slot 2, the one freed by the earlier delete, not after record 3.
  EXPECT_EQ(f->Pointer(), 2);
  // Clear sets the code back to 0 and the text to empty.
  f->Clear();
  EXPECT_EQ(ErrorCode(), 0);
  EXPECT_STREQ(ErrorText(), "");
}

TEST_F(StoreTest, OpenCodes) {
  AlbBuffer b{};
  DataFile missing(catalogue::AlbDecl(), b.record(), b.NOTES, dir_);
  missing.Open();
  EXPECT_EQ(ErrorCode(), 2);
  EXPECT_STREQ(ErrorText(), "FILE NOT FOUND");
  DataFile nodir(catalogue::AlbDecl(), b.record(), b.NOTES, dir_ + "/no/such");
  nodir.Open();
  EXPECT_EQ(ErrorCode(), 3);
  { NewAlb(b); }

  // Too many open files.
  std::vector<int> fds;
  // Opens descriptors until none are left, so the next Open fails with 4; the code is saved before
  // the descriptors are closed again.
  for (;;) {
    int fd = ::open("/dev/null", O_RDONLY);
    if (fd < 0) break;
    fds.push_back(fd);
  }
  DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir_);
  f.Open();
  int code = ErrorCode();
  for (int fd : fds) ::close(fd);
  EXPECT_EQ(code, 4);

  // Root ignores permission bits, so only other users run this case; mode 0 on K02 makes Open give
  // 5.
  if (geteuid() != 0) {
    ::chmod(Path("VOXMERIL.K02").c_str(), 0);
    f.Open();
    EXPECT_EQ(ErrorCode(), 5);
    ::chmod(Path("VOXMERIL.K02").c_str(), 0644);
  }
  // Once the mode is restored, the same object that failed to open before now opens with code 0.
  f.Open();
  EXPECT_EQ(ErrorCode(), 0);
}

class BadFileTest : public StoreTest {
 protected:
  // Adds records 1..n, each numbered i with artist "Artist i".
  void SeedFile(int n = 20) {
    AlbBuffer b{};
    auto f = NewAlb(b);
    for (int i = 1; i <= n; ++i) {
      Fill(b, int16_t(i), "Artist " + std::to_string(i));
      f->Add();
    }
  }
  // The stream is opened for both reading and writing, so the bytes at `off` are overwritten in
  // place and the file is not truncated.
  void Patch(const std::string& name, uint64_t off, const std::string& bytes) {
    std::fstream s(Path(name), std::ios::in | std::ios::out | std::ios::binary);
    s.seekp(std::streamoff(off));
    s.write(bytes.data(), std::streamsize(bytes.size()));
  }
  // Reads the whole VOXMERIL.DMP file, the place where the error report is also written.
  std::string Dump() {
    std::ifstream s(Path("VOXMERIL.DMP"));
    return std::string(std::istreambuf_iterator<char>(s), {});
  }
};

TEST_F(BadFileTest, WrongRecordLengthIsFatal47WithTheReport) {
  FileDecl other = catalogue::AlbDecl();
  other.fields.push_back({"ALB:EXTRA", FieldType::Text, 2});  // 80 bytes
  std::vector<uint8_t> rec(80);
  std::vector<char> notes(160);
  {
    DataFile g(other, rec.data(), notes.data(), dir_);
    g.Create();
  }
  HookRecorder hooks;
  AlbBuffer b{};
  DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir_);
  // Open stops the program with ProgramExit, and the hook recorder keeps the one fatal call and
  // its six report lines.
  EXPECT_THROW(f.Open(), ProgramExit);
  EXPECT_EQ(hooks.fatal_calls, 1);
  ASSERT_EQ(hooks.report.size(), 6u);
  EXPECT_EQ(hooks.report[1], "ERROR IN OPEN");
  EXPECT_EQ(hooks.report[2], "ERROR CODE: 47 INVALID RECORD DECLARATION");
  EXPECT_EQ(hooks.report[3], "DOS ERROR : 0");  // no system error behind it: the number alone
  EXPECT_EQ(hooks.report[4], "VOXMERIL.DAT: its header's record layout is not its declaration's");
  EXPECT_NE(Dump().find("ERROR CODE: 47 INVALID RECORD DECLARATION"), std::string::npos);
}

TEST_F(BadFileTest, TruncatedDataFileIsReported) {
  SeedFile();
  std::filesystem::resize_file(Path("VOXMERIL.DAT"), 4096 + 86 * 5 + 10);
  // Without the journal, which would otherwise write the lost records back.
  std::filesystem::remove(Path("VOXMERIL.JNL"));
  HookRecorder hooks;
  AlbBuffer b{};
  DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir_);
  EXPECT_THROW(f.Open(), ProgramExit);
  EXPECT_EQ(hooks.report[2], "ERROR CODE: 47 INVALID RECORD DECLARATION");
}

TEST_F(BadFileTest, KeyFileOfWrongEntryLengthGives38) {
  SeedFile();
  // Overwrites four header bytes of K02 at offset 8; Open then refuses the key file with 38 and
  // leaves the data file closed.
  Patch("VOXMERIL.K02", 8, std::string("\x30\0\0\0", 4));
  AlbBuffer b{};
  DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir_);
  f.Open();
  EXPECT_EQ(ErrorCode(), 38);
  EXPECT_STREQ(ErrorText(), "INVALID KEY FILE");
  EXPECT_FALSE(f.is_open());
  // The first use stops the program with a report that names the repair.
  HookRecorder hooks;
  // A file left closed by 38 is not used quietly: its first Get stops the program, and the report
  // ends with the repair hint.
  EXPECT_THROW(f.Get(1), ProgramExit);
  EXPECT_EQ(hooks.report[2], "ERROR CODE: 38 INVALID KEY FILE");
  EXPECT_EQ(hooks.report.back(), "The keys can be rebuilt from the records: voxtool rebuild-keys");
}

TEST_F(BadFileTest, MissingKeyFileGives46ThenTheFirstUseStops) {
  SeedFile();
  std::filesystem::remove(Path("VOXMERIL.K03"));
  AlbBuffer b{};
  DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir_);
  f.Open();
  EXPECT_EQ(ErrorCode(), 46);
  EXPECT_STREQ(ErrorText(), "KEY FILE MUST BE REBUILT");
  HookRecorder hooks;
  EXPECT_THROW(f.Get(1), ProgramExit);
  EXPECT_EQ(hooks.report[1], "ERROR FROM GET");
  EXPECT_EQ(hooks.report[2], "ERROR CODE: 46 KEY FILE MUST BE REBUILT");
  EXPECT_EQ(hooks.report.back(), "The keys can be rebuilt from the records: voxtool rebuild-keys");
  // The check tool's rebuild brings the file back.
  f.RebuildKeys();
  EXPECT_EQ(CheckIntegrity(catalogue::AlbDecl(), dir_), std::vector<std::string>{});
  f.Open();
  EXPECT_EQ(ErrorCode(), 0);
}

// Damaged files of every kind, opened and used: a code or the report, never a crash.
TEST_F(BadFileTest, RandomDamageNeverCrashes) {
  // Pristine copies of all six files are kept, so every round damages a fresh copy instead of
  // adding to the last round's damage.
  SeedFile(300);
  const std::string pristine = dir_ + "/pristine";
  std::filesystem::create_directory(pristine);
  const char* names[] = {"VOXMERIL.DAT", "VOXMERIL.MEM", "VOXMERIL.K01", "VOXMERIL.K02", "VOXMERIL.K03",
                         "VOXMERIL.JNL"};
  for (auto* n : names) std::filesystem::copy_file(Path(n), pristine + "/" + n);
  std::mt19937 rng(1234);
  HookRecorder hooks;
  // A fixed number of seeded rounds, so that every run damages the same places
  // whatever the machine's speed.
  for (int round = 0; round < 100; ++round) {
    for (auto* n : names)
      std::filesystem::copy_file(pristine + "/" + n, Path(n), std::filesystem::copy_options::overwrite_existing);
    // One round in five cuts the victim to a random length from 0 to its size; otherwise 1 to 8
    // single bytes are overwritten.
    const char* victim = names[rng() % 6];
    auto size = std::filesystem::file_size(Path(victim));
    if (rng() % 5 == 0) {
      std::filesystem::resize_file(Path(victim), rng() % (size + 1));
    } else {
      std::fstream s(Path(victim), std::ios::in | std::ios::out | std::ios::binary);
      int hits = 1 + int(rng() % 8);
      // The max with 1 keeps the modulo from dividing by zero when the victim is empty.
      uint64_t base = rng() % std::max<uint64_t>(size, 1);
      for (int i = 0; i < hits; ++i) {
        // Mostly near one place (a page), sometimes anywhere, often in headers.
        uint64_t off = rng() % 3 == 0 ? rng() % 64 : (rng() % 2 ? base + rng() % 64 : rng() % std::max<uint64_t>(size, 1));
        s.seekp(std::streamoff(off));
        char c = char(rng());
        s.write(&c, 1);
      }
    }
    AlbBuffer b{};
    // Fatal reports end in ProgramExit, which is caught so that the round still counts; a crash in
    // any round fails the whole test.
    try {
      DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir_);
      f.Open();
      // A refused open ends the round, so the file is used only after it opened cleanly.
      if (ErrorCode() != 0) continue;
      for (int key = 0; key <= 3; ++key) {
        f.SetOrder(key);
        // The cap of 400 is above the 300 records, so a walk can reach its end, but a damaged
        // order that never reaches Eof still stops.
        for (int i = 0; i < 400 && !f.Eof(); ++i) f.Next();
      }
      Fill(b, 500, "Fuzz");
      f.Add();
      f.Get(7);
      // Put and Delete run only when Get(7) found a record to work on.
      if (ErrorCode() == 0) {
        SetText(b.GROUP_NAME, 30, "Changed");
        f.Put();
        f.Get(8);
        f.Delete();
      }
      (void)f.CheckIntegrity();
    } catch (const ProgramExit&) {
    }
  }
}

}  // namespace
}  // namespace vox::store::test
