// A running station's files cut short or replaced under it: the next locked
// operation finds it before it writes anything. A data file cut below what the
// header counts is made whole from the journal when the journal holds what was
// cut, else the station stops with the error report; a file removed and made
// anew (a new set made after VOXMERIL.DAT was removed) stops it, and nothing it
// does reaches the new set. In one folder, and through the file-server stand-in
// (whose client answers names and sizes from its attribute cache for a second).
#include <filesystem>
#include <map>
#include <thread>

#include "catalogue/files.h"
#include "mounts.h"
#include "store/internal/format.h"
#include "store_fixture.h"

namespace vox::store::test {
namespace {

namespace fs = std::filesystem;

class InPlaceTest : public StoreTest, public ::testing::WithParamInterface<bool> {
 protected:
  static constexpr int kRecords = 200;

  void SetUp() override {
    if (GetParam()) {
      mounts_ = std::make_unique<TwoMounts>(dir_, 1);
      if (!mounts_->skip.empty()) GTEST_SKIP() << "a mount of the folder: " << mounts_->skip;
    }
  }
  void TearDown() override { mounts_.reset(); }

  // Where the running station works.
  std::string At() const { return mounts_ ? mounts_->point[0] : dir_; }
  // What another station did is seen through a mount once its attribute cache runs out.
  void LetTheClientSeeIt() const {
    if (mounts_) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }

  void Seed(bool checkpoint = false) {
    AlbBuffer b{};
    auto f = NewAlb(b);
    for (int16_t n = 1; n <= kRecords; ++n) {
      Fill(b, n, "Artist " + std::to_string(n), "Name", 'R', "notes " + std::to_string(n));
      f->Add();
      ASSERT_EQ(ErrorCode(), 0);
    }
    if (checkpoint) f->RebuildKeys();  // makes every write durable: the journal starts afresh
  }

  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> m;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.is_regular_file()) m[e.path().filename().string()] = vox::test::FileText(e.path());
    return m;
  }

  void CutThenAdd(bool checkpoint);

  std::unique_ptr<TwoMounts> mounts_;
};

// The list on the screen, the data file cut short, then an add.
void InPlaceTest::CutThenAdd(bool checkpoint) {
  Seed(false);
  AlbBuffer b{};
  DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, At());
  f.Open();  // the open's replay ends in a checkpoint: the journal starts afresh
  ASSERT_EQ(ErrorCode(), 0);
  for (int16_t n = kRecords + 1; n <= 2 * kRecords; ++n) {
    Fill(b, n, "Artist " + std::to_string(n), "Name", 'R', "notes");
    f.Add();
    ASSERT_EQ(ErrorCode(), 0);
  }
  if (checkpoint) f.RebuildKeys();  // every write made durable, the journal afresh
  f.SetOrder(0);
  while (!f.Eof()) f.Next();
  // All in the journal: a cut into the records added since the open; else the
  // cut of the report, 6000 bytes.
  const uint64_t cut = checkpoint ? 6000
                                  : fmt::kSlotBase + uint64_t(kRecords + 10) *
                                                         (8 + uint64_t(catalogue::AlbDecl().record_len()));
  fs::resize_file(Path("VOXMERIL.DAT"), cut);
  LetTheClientSeeIt();
  HookRecorder hooks;
  Fill(b, 999, "Added after the cut");
  bool stopped = false;
  try {
    f.Add();
  } catch (const ProgramExit&) {
    stopped = true;
  }
  if (!checkpoint) {
    // Every record since the last checkpoint is in the journal: nothing lost.
    EXPECT_FALSE(stopped);
    EXPECT_EQ(ErrorCode(), 0);
    f.Close();
    EXPECT_EQ(CheckIntegrity(catalogue::AlbDecl(), dir_), std::vector<std::string>{});
    AlbBuffer r{};
    auto g = NewAlb(r);
    for (int n : {1, kRecords, 2 * kRecords, 2 * kRecords + 1}) {
      g->Get(n);
      EXPECT_EQ(ErrorCode(), 0) << n;
    }
    return;
  }
  ASSERT_TRUE(stopped) << "the add went on into a file cut short";
  ASSERT_EQ(hooks.fatal_calls, 1);
  std::string report;
  for (const auto& l : hooks.report) report += l + "\n";
  EXPECT_NE(report.find("VOXMERIL.DAT is shorter than its 400 records"), std::string::npos) << report;
  EXPECT_EQ(fs::file_size(Path("VOXMERIL.DAT")), 6000u) << "written to after the cut";
}

TEST_P(InPlaceTest, DataFileCutShortIsMadeWholeFromTheJournal) { CutThenAdd(false); }

TEST_P(InPlaceTest, DataFileCutShortBeyondTheJournalStopsTheStation) { CutThenAdd(true); }

TEST_P(InPlaceTest, SetMadeAnewAfterItsDataFileWasRemovedStopsTheOldStation) {
  Seed(false);
  AlbBuffer b{};
  DataFile old_station(catalogue::AlbDecl(), b.record(), b.NOTES, At());
  old_station.Open();
  ASSERT_EQ(ErrorCode(), 0);
  old_station.Get(5);
  ASSERT_EQ(ErrorCode(), 0);
  // VOXMERIL.DAT removed; a new station makes a new set (the other files kept
  // aside) and adds a recording to it.
  fs::remove(Path("VOXMERIL.DAT"));
  {
    HookRecorder quiet;
    AlbBuffer nb{};
    auto fresh = NewAlb(nb);
    Fill(nb, 1, "New set");
    fresh->Add();
    ASSERT_EQ(ErrorCode(), 0);
  }
  const auto before = Snapshot();
  LetTheClientSeeIt();
  struct Case {
    const char* what;
    std::function<void()> op;
  };
  const std::vector<Case> cases = {
      {"add", [&] { Fill(b, 777, "Old station"), old_station.Add(); }},
      {"put", [&] { old_station.Put(); }},
      {"get", [&] { old_station.Get(5); }},
  };
  for (const auto& c : cases) {
    HookRecorder hooks;
    EXPECT_THROW(c.op(), ProgramExit) << c.what;
    ASSERT_EQ(hooks.fatal_calls, 1) << c.what;
    std::string report;
    for (const auto& l : hooks.report) report += l + "\n";
    // A network client may learn it from the server first (a stale handle).
    EXPECT_TRUE(report.find("is no longer the file this station opened") != std::string::npos ||
                (mounts_ && report.find("Stale file handle") != std::string::npos))
        << report;
  }
  auto after = Snapshot();
  after.erase("VOXMERIL.DMP");  // the error reports
  auto expected = before;
  expected.erase("VOXMERIL.DMP");
  EXPECT_TRUE(after == expected) << "the old station wrote into the new set";
  EXPECT_EQ(CheckIntegrity(catalogue::AlbDecl(), dir_), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Folders, InPlaceTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "OnAMount" : "Local"); });

}  // namespace
}  // namespace vox::store::test
