// A data file missing beside files of its set that hold data: the create that
// follows keeps them under names of their own and says so once; the empty
// files an interrupted create leaves are made anew without a word.
#include <fstream>

#include "catalogue/files.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace vox::store::test {
namespace {

class KeepAsideTest : public StoreTest {
 protected:
  // Start-up's way: open, and on "FILE NOT FOUND" create and open again.
  void OpenOrCreate(DataFile& f) {
    f.Open();
    if (ErrorCode() == kFileNotFound) {
      f.Create();
      f.Open();
    }
    ASSERT_EQ(ErrorCode(), 0);
  }

  std::vector<std::vector<std::string>> notices_;
  std::vector<bool> created_when_told_;
  Hooks saved_ = GetHooks();
  void SetUp() override {
    StoreTest::SetUp();
    // Told once the new set is complete and unlocked, never while the lock is held.
    GetHooks().notice = [this](const std::string&, const std::vector<std::string>& l) {
      notices_.push_back(l);
      created_when_told_.push_back(std::filesystem::exists(Path("VOXMERIL.DAT")) ||
                                   std::filesystem::exists(Path("VOX_CTL.DAT")));
    };
  }
  void TearDown() override {
    GetHooks() = saved_;
    StoreTest::TearDown();
  }
};

TEST_F(KeepAsideTest, FilesThatHoldDataAreKeptAndTheUserIsToldOnce) {
  {
    AlbBuffer b{};
    auto f = NewAlb(b);
    for (int16_t n = 1; n <= 3; ++n) {
      Fill(b, n, "Artist", "Name", 'R', "notes of " + std::to_string(n));
      f->Add();
    }
  }
  const std::vector<std::string> set = {"VOXMERIL.MEM", "VOXMERIL.K01", "VOXMERIL.K02",
                                        "VOXMERIL.K03", "VOXMERIL.JNL"};
  std::map<std::string, std::string> old;
  for (const auto& n : set) old[n] = vox::test::FileText(Path(n));
  std::filesystem::remove(Path("VOXMERIL.DAT"));
  // A file already kept from an earlier slip keeps its name too.
  std::ofstream(Path("VOXMERIL.MEM.kept-1")) << "earlier";

  AlbBuffer b{};
  DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir_);
  OpenOrCreate(f);
  f.SetOrder(0);
  EXPECT_TRUE(f.Eof()) << "the new set is empty";
  EXPECT_EQ(vox::test::FileText(Path("VOXMERIL.MEM.kept-1")), "earlier");
  for (const auto& n : set) EXPECT_EQ(vox::test::FileText(Path(n + ".kept-2")), old[n]) << n;

  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_TRUE(created_when_told_[0]) << "told before the new set was made (under the lock)";
  std::string told;
  for (const auto& l : notices_[0]) told += l + "\n";
  EXPECT_NE(told.find("VOXMERIL.DAT was missing"), std::string::npos) << told;
  for (const auto& n : set) EXPECT_NE(told.find(n + ".kept-2"), std::string::npos) << told;
  EXPECT_NE(vox::test::FileText(Path("VOXMERIL.DMP")).find("VOXMERIL.MEM is now VOXMERIL.MEM.kept-2"),
            std::string::npos);

  // Once: the next start finds the data file and says nothing.
  f.Close();
  DataFile again(catalogue::AlbDecl(), b.record(), b.NOTES, dir_);
  OpenOrCreate(again);
  EXPECT_EQ(notices_.size(), 1u);
}

// The control file: its journal holds the numbers handed out.
TEST_F(KeepAsideTest, ControlJournalWithEntriesIsKept) {
  {
    CtlBuffer c{};
    DataFile f(catalogue::CtlDecl(), c.record(), nullptr, dir_);
    OpenOrCreate(f);
    c.TAPE_NUM = 41;
    f.Add();
  }
  std::string jnl = vox::test::FileText(Path("VOX_CTL.JNL"));
  std::filesystem::remove(Path("VOX_CTL.DAT"));
  CtlBuffer c{};
  DataFile f(catalogue::CtlDecl(), c.record(), nullptr, dir_);
  OpenOrCreate(f);
  EXPECT_EQ(vox::test::FileText(Path("VOX_CTL.JNL.kept-1")), jnl);
  EXPECT_EQ(notices_.size(), 1u);
}

// What a create writes before its data file (a notes header, empty keys, a
// journal without entries) is no loss: no file kept, no word.
TEST_F(KeepAsideTest, EmptySiblingsOfAnInterruptedCreateAreMadeAnewSilently) {
  for (const FileDecl* decl : {&catalogue::AlbDecl(), &catalogue::CtlDecl()}) {
    std::vector<uint8_t> rec(size_t(decl->record_len()));
    std::vector<char> notes(size_t(decl->notes_len) + 1);
    {
      DataFile f(*decl, rec.data(), decl->notes_len ? notes.data() : nullptr, dir_);
      OpenOrCreate(f);
    }
    std::filesystem::remove(Path(decl->data_name));
    DataFile f(*decl, rec.data(), decl->notes_len ? notes.data() : nullptr, dir_);
    OpenOrCreate(f);
  }
  EXPECT_TRUE(notices_.empty());
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(e.path().string().find(".kept-"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace vox::store::test
