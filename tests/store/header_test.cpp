// A damaged byte in the data file's header where it gives the record layout
// (record length, notes length, keys, slot size): the file still shows its
// layout (its self-description, its records), so the open reads every record,
// the check reports the damage, and the repair writes the layout back and says
// so. Only where nothing shows the layout do open and repair refuse.
#include <fstream>

#include "catalogue/files.h"
#include "store/internal/format.h"
#include "store_fixture.h"

namespace vox::store::test {
namespace {

class HeaderTest : public StoreTest {
 protected:
  void SetUp() override {
    AlbBuffer b{};
    auto f = NewAlb(b);
    for (int i = 1; i <= 12; ++i) {
      Fill(b, int16_t(i), "Artist " + std::to_string(i), "Album", 'R', "notes " + std::to_string(i));
      f->Add();
    }
    f->Get(5);
    f->Delete();
    f.reset();
    before_ = Read();
    ASSERT_EQ(before_.size(), 11u);
  }

  // Every live recording by number (artist and notes); empty when the open refuses.
  std::map<int32_t, std::string> Read(std::vector<std::string>* report = nullptr) {
    HookRecorder hooks;
    std::map<int32_t, std::string> out;
    try {
      AlbBuffer b{};
      DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir_);
      f.Open();
      if (ErrorCode() != 0) return out;
      f.SetOrder(catalogue::kGrpKey);
      while (!f.Eof()) {
        f.Next();
        out[b.TAPE_NUM] = Trim(b.GROUP_NAME, 30) + "|" + Trim(b.NOTES, 160);
      }
    } catch (const ProgramExit&) {
      if (report) *report = hooks.report;
    }
    return out;
  }

  void Flip(size_t at, uint8_t mask) {
    std::string dat = vox::test::FileText(Path("VOXMERIL.DAT"));
    dat[at] = char(dat[at] ^ mask);
    std::ofstream(Path("VOXMERIL.DAT"), std::ios::binary) << dat;
  }

  std::vector<std::string> Repair() {
    HookRecorder hooks;
    AlbBuffer b{};
    DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir_);
    std::vector<std::string> did;
    EXPECT_NO_THROW(did = f.Repair()) << testing::PrintToString(hooks.report);
    return did;
  }

  static bool Says(const std::vector<std::string>& lines, const std::string& what) {
    for (const auto& l : lines)
      if (l.find(what) != std::string::npos) return true;
    return false;
  }

  std::map<int32_t, std::string> before_;
};

TEST_F(HeaderTest, AnyBitOfTheLayoutFieldsFlippedLosesNothingAndIsMended) {
  for (size_t at = 8; at < 24; ++at) {
    for (uint8_t mask : {uint8_t(0x01), uint8_t(0x80)}) {
      SCOPED_TRACE("byte " + std::to_string(at) + " mask " + std::to_string(mask));
      const std::string sound = vox::test::FileText(Path("VOXMERIL.DAT"));
      Flip(at, mask);
      const std::string damaged = vox::test::FileText(Path("VOXMERIL.DAT"));
      const auto problems = CheckIntegrity(catalogue::AlbDecl(), dir_);
      EXPECT_TRUE(Says(problems, "record layout (bytes 8 to 23) is damaged"))
          << testing::PrintToString(problems);
      EXPECT_EQ(Read(), before_);
      // (An open that replays the journal writes the header back already.)
      std::ofstream(Path("VOXMERIL.DAT"), std::ios::binary) << damaged;
      const auto did = Repair();
      EXPECT_TRUE(Says(did, "record layout (bytes 8 to 23) was damaged: set to record length 78"))
          << testing::PrintToString(did);
      EXPECT_EQ(CheckIntegrity(catalogue::AlbDecl(), dir_), std::vector<std::string>{});
      EXPECT_EQ(Read(), before_);
      // Back to the sound file for the next flip.
      std::ofstream(Path("VOXMERIL.DAT"), std::ios::binary) << sound;
    }
  }
}

// Two faults: the self-description damaged too. The open cannot tell and
// refuses, changing nothing; the repair takes the records' word for it.
TEST_F(HeaderTest, WithTheSelfDescriptionDamagedTooTheRepairGoesByTheRecords) {
  Flip(12, 0x04);                              // notes length
  Flip(sizeof(fmt::DatHeader) + 9, 0x20);      // a field name
  const std::string damaged = vox::test::FileText(Path("VOXMERIL.DAT"));
  std::vector<std::string> report;
  EXPECT_TRUE(Read(&report).empty());
  EXPECT_TRUE(Says(report, "its header's record layout is not its declaration's")) << testing::PrintToString(report);
  EXPECT_EQ(vox::test::FileText(Path("VOXMERIL.DAT")), damaged);

  const auto did = Repair();
  EXPECT_TRUE(Says(did, "as its records and declaration show")) << testing::PrintToString(did);
  EXPECT_TRUE(Says(did, "self-description was damaged: written anew")) << testing::PrintToString(did);
  EXPECT_EQ(CheckIntegrity(catalogue::AlbDecl(), dir_), std::vector<std::string>{});
  EXPECT_EQ(Read(), before_);
}

// A file of another declaration (the control file's data under the recording
// file's name) is not this repair's to change.
TEST_F(HeaderTest, AFileOfAnotherDeclarationIsNotTakenForADamagedOne) {
  CtlBuffer c{};
  {
    TempDir other{"voxctl"};
    DataFile ctl(catalogue::CtlDecl(), c.record(), nullptr, other.str());
    ctl.Create();
    ctl.Open();
    for (int i = 0; i < 3; ++i) ctl.Add();
    ctl.Close();
    std::filesystem::copy_file(other.str() + "/VOX_CTL.DAT", Path("VOXMERIL.DAT"),
                               std::filesystem::copy_options::overwrite_existing);
  }
  const std::string foreign = vox::test::FileText(Path("VOXMERIL.DAT"));
  EXPECT_TRUE(Read().empty());
  HookRecorder hooks;
  AlbBuffer b{};
  DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir_);
  EXPECT_THROW(f.Repair(), ProgramExit);
  EXPECT_EQ(vox::test::FileText(Path("VOXMERIL.DAT")), foreign);
}

}  // namespace
}  // namespace vox::store::test
