// Catalogues stay readable and are written the same way: a catalogue written
// by an earlier build opens and reads back whole, and a fixed script of edits
// and printed lists under a fixed clock gives the same bytes as that build did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/control.h"
#include "catalogue/files.h"
#include "catalogue/globals.h"
#include "catalogue/records.h"
#include "lists/list_fixture.h"
#include "lists/procedures.h"
#include "platform/env.h"
#include "store/file.h"
#include "support/temp_dir.h"

namespace vox::compat_test {
namespace {

namespace fs = std::filesystem;

// FNV-1a, 64 bits: stable across builds and machines.
uint64_t Fnv(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

void SetText(char* dst, size_t width, const std::string& s) {
  std::memset(dst, ' ', width);
  std::memcpy(dst, s.data(), std::min(width, s.size()));
}

std::string Trim(const char* p, size_t n) {
  std::string s(p, n);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

struct Recording {
  int number;
  char type;
  std::string artist, album, order;
  int year;
  char reorder;
  std::string notes;
};

void Fill(const Recording& r) {
  ALB.TAPE_NUM = static_cast<int16_t>(r.number);
  ALB.REC_TYPE[0] = r.type;
  SetText(ALB.GROUP_NAME, sizeof ALB.GROUP_NAME, r.artist);
  SetText(ALB.ALBUM_NAME, sizeof ALB.ALBUM_NAME, r.album);
  SetText(ALB.ORDER_NUM, sizeof ALB.ORDER_NUM, r.order);
  ALB.YEAR_RELEA = static_cast<int16_t>(r.year);
  ALB.REORDER[0] = r.reorder;
  SetText(ALB.NOTES, sizeof ALB.NOTES, r.notes);
}

// A temporary folder made the current one, both files closed afterwards.
class CatalogueFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.emplace("vox-compat", vox::test::TempDir::Enter::kYes);
    dir_ = tmp_->path();
    ResetGlobals();
  }
  void TearDown() override {
    catalogue::AlbFile().Close();
    catalogue::CtlFile().Close();
    tmp_.reset();
  }
  // Each file of the folder and the hash of its bytes.
  std::map<std::string, uint64_t> Hashes() const {
    std::map<std::string, uint64_t> h;
    for (const auto& e : fs::directory_iterator(dir_))
      h[e.path().filename().string()] = Fnv(vox::test::FileText(e.path()));
    return h;
  }
  std::optional<vox::test::TempDir> tmp_;
  fs::path dir_;
};

// The system's files under a clock that stands still: a new file set takes its
// journal generation from the clock, so the bytes written depend on it.
class FixedClockEnv final : public platform::Env {
 public:
  int Open(const std::string& path, platform::OpenMode mode,
           std::unique_ptr<platform::EnvFile>* file) override {
    return base_->Open(path, mode, file);
  }
  int Rename(const std::string& from, const std::string& to) override {
    return base_->Rename(from, to);
  }
  int Unlink(const std::string& path) override { return base_->Unlink(path); }
  int SyncDir(const std::string& dir) override { return base_->SyncDir(dir); }
  bool Exists(const std::string& path) override { return base_->Exists(path); }
  void SleepMs(int ms) override { base_->SleepMs(ms); }
  int64_t NowMs() override { return 592390000000; }
  bool SharedPageCache(const std::string& dir) override { return base_->SharedPageCache(dir); }
  std::string LockWarning(const std::string& dir) override { return base_->LockWarning(dir); }

 private:
  platform::Env* base_ = platform::DefaultEnv();
};

// Adds the buffer's recording with its notes and raises the control record,
// as the form does.
void AddRecording(store::DataFile& alb, store::DataFile& ctl, const Recording& r) {
  Fill(r);
  int code = -1;
  alb.AddBatch(ALB.record(), ALB.NOTES, 1, &code, store::DataFile::kBatchBudget, [&] {
    if (code == store::kOk) catalogue::RaiseControl(ctl, CTL.TAPE_NUM, ALB.TAPE_NUM);
  });
  ASSERT_EQ(code, store::kOk) << r.number;
}

// The recordings the fixture catalogue holds, in artist order (artist folded
// to capitals, then number).
const std::vector<Recording> kFixtureRecordings = {
    {5, 'V', "", "Home Movies", "", 0, 'Y', "Blank artist sorts first"},
    {3, 'T', "ABBA", "Arrival", "CL-3", 1976, 'Y', "Cassette, worn"},
    {7, 'R', "abba", "Voulez-Vous", "CL-7", 1979, 'N',
     "Line one of the notes                   Line two, 40 columns in"},
    {2, 'C', "Kraftwerk", "Computer World", "", 1981, 'N', ""},
    {9, 'R', "zappa, frank", "Hot Rats", "ORD-9", 1969, 'N', "Gatefold sleeve"},
};
constexpr int32_t kFixtureControl = 11;  // recording 11 was added and then deleted

TEST_F(CatalogueFolder, TheCommittedCatalogueOpensAndReadsBackWhole) {
  const fs::path src = fs::path(VOX_SOURCE_DIR) / "tests/fixtures/catalogue";
  ASSERT_TRUE(fs::is_directory(src));
  for (const auto& e : fs::directory_iterator(src))
    fs::copy_file(e.path(), dir_ / e.path().filename());

  EXPECT_TRUE(store::CheckIntegrity(catalogue::AlbDecl()).empty());
  EXPECT_TRUE(store::CheckIntegrity(catalogue::CtlDecl()).empty());

  auto& alb = catalogue::AlbFile();
  alb.Open();
  ASSERT_EQ(store::ErrorCode(), 0);
  alb.SetOrder(2);  // artist, then number
  std::vector<Recording> read;
  while (!alb.Eof()) {
    alb.Next();
    ASSERT_EQ(store::ErrorCode(), 0);
    read.push_back({ALB.TAPE_NUM, ALB.REC_TYPE[0], Trim(ALB.GROUP_NAME, 30),
                    Trim(ALB.ALBUM_NAME, 30), Trim(ALB.ORDER_NUM, 12), ALB.YEAR_RELEA,
                    ALB.REORDER[0], Trim(ALB.NOTES, 160)});
  }
  ASSERT_EQ(read.size(), kFixtureRecordings.size());
  for (size_t i = 0; i < read.size(); ++i) {
    const Recording& want = kFixtureRecordings[i];
    const Recording& got = read[i];
    EXPECT_EQ(got.number, want.number) << i;
    EXPECT_EQ(got.type, want.type) << i;
    EXPECT_EQ(got.artist, want.artist) << i;
    EXPECT_EQ(got.album, want.album) << i;
    EXPECT_EQ(got.order, want.order) << i;
    EXPECT_EQ(got.year, want.year) << i;
    EXPECT_EQ(got.reorder, want.reorder) << i;
    EXPECT_EQ(got.notes, want.notes) << i;
  }

  // The next number goes past the deleted 11 that the control record remembers.
  auto& ctl = catalogue::CtlFile();
  ctl.Open();
  ASSERT_EQ(store::ErrorCode(), 0);
  ctl.Get(1);
  ASSERT_EQ(store::ErrorCode(), 0);
  EXPECT_EQ(CTL.TAPE_NUM, kFixtureControl);
  EXPECT_EQ(catalogue::NextFreeNumber(catalogue::StoredNumbers(alb), 0, CTL.TAPE_NUM), 12);
}

// The script: both files made, the control record ensured, recordings added
// (one of them later deleted), one changed, and then the three lists printed
// under a fixed clock. Returns the printed bytes.
std::string RunScript() {
  FixedClockEnv env;
  store::DataFile alb(catalogue::AlbDecl(), ALB.record(), ALB.NOTES, ".", &env);
  store::DataFile ctl(catalogue::CtlDecl(), CTL.record(), nullptr, ".", &env);
  alb.Create();
  ctl.Create();
  alb.Open();
  ctl.Open();
  EXPECT_EQ(store::ErrorCode(), 0);
  catalogue::EnsureControlRecord(ctl);

  const std::vector<Recording> adds = {
      {7, 'R', "abba", "Voulez-Vous", "CL-7", 1979, 'N',
       "Line one of the notes                   Line two, 40 columns in"},
      {3, 'T', "ABBA", "Arrival", "CL-3", 1976, 'Y', "Cassette"},
      {2, 'C', "Kraftwerk", "Computer World", "", 1981, 'N', ""},
      {11, 'R', "Deleted Later", "Gone", "", 2000, 'N', "to go"},
      {5, 'V', "", "Home Movies", "", 0, 'Y', "Blank artist sorts first"},
      {9, 'R', "zappa, frank", "Hot Rats", "ORD-9", 1969, 'N', "Gatefold sleeve"},
  };
  for (const auto& r : adds) AddRecording(alb, ctl, r);

  // A change of recording 3, and the delete of recording 11.
  std::map<int, int32_t> where;  // recording number -> record number
  alb.SetOrder(1);
  while (!alb.Eof()) {
    alb.Next();
    where[ALB.TAPE_NUM] = alb.Pointer();
  }
  alb.Hold();
  alb.Get(where[3]);
  SetText(ALB.NOTES, sizeof ALB.NOTES, "Cassette, worn");
  alb.Put();
  EXPECT_EQ(store::ErrorCode(), 0);
  alb.Get(where[11]);
  alb.Delete();
  EXPECT_EQ(store::ErrorCode(), 0);
  alb.Close();
  ctl.Close();

  catalogue::AlbFile().Open();
  EXPECT_EQ(store::ErrorCode(), 0);
  lists::testing::ListWorld world;
  lists::SetRecordSource(nullptr);  // the recording file itself
  PRT_ALL();
  // The type and artist lists without their prompts (which need a screen).
  std::memcpy(SELECTED_TYPE, "R", 1);
  lists::RunList(
      lists::ListKind::Type, [](const AlbBuffer& r) { return r.REC_TYPE[0] == SELECTED_TYPE[0]; },
      nullptr);
  SetText(SELECTED_ARTIST, sizeof SELECTED_ARTIST, "abba");
  lists::RunList(
      lists::ListKind::Artist,
      [](const AlbBuffer& r) {
        return std::memcmp(r.GROUP_NAME, SELECTED_ARTIST, sizeof r.GROUP_NAME) == 0;
      },
      nullptr);
  catalogue::AlbFile().Close();
  return world.capture.bytes();
}

TEST_F(CatalogueFolder, AFixedScriptWritesTheSameBytesAsBefore) {
  const std::string printed = RunScript();
  // Recorded from the build before the catalogue layer was split out; since
  // then the journal holds only the changed bytes of each key page, so its
  // entries (VOXMERIL.JNL) and the journal end in the data file's header
  // (95,152 before, 11,288 after) changed, and no other byte of any file.
  const std::map<std::string, uint64_t> want = {
      {"VOXMERIL.DAT", 5176239009043977728ull},  {"VOXMERIL.JNL", 8864437508621796463ull},
      {"VOXMERIL.K01", 17602630501331231125ull}, {"VOXMERIL.K02", 6864666708810827976ull},
      {"VOXMERIL.K03", 16651710108479353493ull}, {"VOXMERIL.MEM", 18291696295541022674ull},
      {"VOX_CTL.DAT", 4596397227917047120ull},   {"VOX_CTL.JNL", 3905623474609367740ull},
  };
  EXPECT_EQ(Hashes(), want);
  EXPECT_EQ(printed.size(), 2744u);
  EXPECT_EQ(Fnv(printed), 14292634266931863965ull);
}

}  // namespace
}  // namespace vox::compat_test
