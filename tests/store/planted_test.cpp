// A shared folder anyone may write to: a name of the catalogue's files made a
// link to some other file, or a FIFO, is refused with a report that names it,
// and the file it leads to stays byte for byte the same.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "catalogue/control.h"
#include "store/store_fixture.h"

namespace vox::store::test {
namespace {

namespace fs = std::filesystem;
using vox::test::FileText;

class PlantedTest : public StoreTest {
 protected:
  // What start-up does: both sets opened, created when missing, the control
  // record made, then a recording added. False when a fatal report ended it.
  bool StartAndAdd() {
    try {
      AlbBuffer b{};
      CtlBuffer c{};
      DataFile alb(catalogue::AlbDecl(), b.record(), b.NOTES, dir_);
      DataFile ctl(catalogue::CtlDecl(), c.record(), nullptr, dir_);
      for (DataFile* f : {&alb, &ctl}) {
        f->Open();
        if (ErrorCode() == kFileNotFound) {
          f->Create();
          f->Close();
          f->Open();
        }
      }
      catalogue::EnsureControlRecord(ctl);
      Fill(b, 7, "Artist");
      alb.Add([&] { catalogue::RaiseControl(ctl, c.TAPE_NUM, 7); });
      return ErrorCode() == 0;
    } catch (const ProgramExit&) {
      return false;
    }
  }

  // A file outside the folder, with content of its own.
  std::string Victim(const std::string& content = "the victim's own bytes\n") {
    std::string v = victim_tmp_.str() + "/victim";
    std::ofstream(v, std::ios::binary) << content;
    return v;
  }

  std::string ReportText() const {
    std::string all;
    for (const auto& line : hooks_.report) all += line + "\n";
    return all;
  }

  HookRecorder hooks_;
  TempDir victim_tmp_{"voxvictim"};
};

// Every name a start and an add open or make, planted in an empty folder.
TEST_F(PlantedTest, ALinkPlantedInAnEmptyFolderIsRefusedAndNamed) {
  for (const char* name : {"VOXMERIL.DAT", "VOXMERIL.MEM", "VOXMERIL.K01", "VOXMERIL.K03",
                           "VOXMERIL.JNL", "VOXMERIL.DAT.new", "VOX_CTL.DAT", "VOX_CTL.JNL",
                           "VOX_CTL.DAT.new"}) {
    SCOPED_TRACE(name);
    FreshFolder();
    hooks_.report.clear();
    const std::string victim = Victim();
    const std::string before = FileText(victim);
    fs::create_symlink(victim, Path(name));
    EXPECT_FALSE(StartAndAdd());
    EXPECT_EQ(FileText(victim), before);
    EXPECT_TRUE(fs::is_symlink(Path(name)));
    EXPECT_NE(ReportText().find(std::string(name) + " is a symbolic link"), std::string::npos)
        << ReportText();
  }
}

// A copy of the real file behind the link, so that it looks sound: the station
// and every repair path still refuse it, and the copy stays as it was.
TEST_F(PlantedTest, ALinkToASoundLookingCopyIsRefusedByOpenRepairAndRebuild) {
  const std::vector<std::function<void(DataFile&)>> runs = {
      [](DataFile& f) { f.Open(); },
      [](DataFile& f) { f.Repair(); },
      [](DataFile& f) { f.RebuildKeys(); },
  };
  for (const char* name : {"VOXMERIL.DAT", "VOXMERIL.MEM", "VOXMERIL.K02", "VOXMERIL.JNL"}) {
    for (size_t r = 0; r < runs.size(); ++r) {
      SCOPED_TRACE(std::string(name) + ", run " + std::to_string(r));
      FreshFolder();
      ASSERT_TRUE(StartAndAdd());
      hooks_.report.clear();
      const std::string victim = victim_tmp_.str() + "/copy";
      fs::remove(victim);
      fs::rename(Path(name), victim);
      fs::create_symlink(victim, Path(name));
      const std::string before = FileText(victim);
      AlbBuffer b{};
      DataFile alb(catalogue::AlbDecl(), b.record(), b.NOTES, dir_);
      EXPECT_THROW(runs[r](alb), ProgramExit);
      EXPECT_EQ(FileText(victim), before);
      EXPECT_NE(ReportText().find(std::string(name) + " is a symbolic link"), std::string::npos)
          << ReportText();
    }
  }
}

// The error report goes to VOXMERIL.DMP in the folder; planted there, a link
// gets nothing. So does the copy of a journal that the kept-aside step makes,
// when its name is taken by a link leading nowhere.
TEST_F(PlantedTest, TheReportAndTheKeptAsideCopiesNeverGoThroughALink) {
  const std::string victim = Victim();
  const std::string before = FileText(victim);
  fs::create_symlink(victim, Path("VOXMERIL.DMP"));
  fs::create_symlink(victim, Path("VOXMERIL.DAT"));
  EXPECT_FALSE(StartAndAdd());
  EXPECT_FALSE(hooks_.report.empty());
  EXPECT_EQ(FileText(victim), before);

  // A journal with entries and no data file: its copy is kept aside under the
  // first free .kept-N name; a dangling link counts as taken.
  FreshFolder();
  ASSERT_TRUE(StartAndAdd());
  fs::remove(Path("VOXMERIL.DAT"));
  const std::string nowhere = victim_tmp_.str() + "/made-through-a-link";
  fs::create_symlink(nowhere, Path("VOXMERIL.JNL.kept-1"));
  EXPECT_TRUE(StartAndAdd()) << ReportText();
  EXPECT_FALSE(fs::exists(nowhere));
  EXPECT_TRUE(fs::is_regular_file(Path("VOXMERIL.JNL.kept-2")));
}

// A FIFO (or a device) under a name of the set: refused at once, never waited on
// or written to.
TEST_F(PlantedTest, AFifoInPlaceOfAFileIsRefused) {
  for (const char* name : {"VOXMERIL.JNL", "VOXMERIL.DAT"}) {
    SCOPED_TRACE(name);
    FreshFolder();
    hooks_.report.clear();
    ASSERT_EQ(::mkfifo(Path(name).c_str(), 0666), 0);
    EXPECT_FALSE(StartAndAdd());
    EXPECT_NE(ReportText().find(std::string(name) + " is not a regular file"), std::string::npos)
        << ReportText();
  }
}

}  // namespace
}  // namespace vox::store::test
