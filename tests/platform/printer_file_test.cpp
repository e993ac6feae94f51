// The printer file: the folder's own VOXMERIL.PRN is only ever a regular file
// (a link or a FIFO planted under that name gets nothing), while a path the
// user names in VOXMERIL_PRINTER is followed wherever it leads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/printer.h"
#include "support/temp_dir.h"

namespace vox::platform {
namespace {

namespace fs = std::filesystem;

class PrinterFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* v = std::getenv("VOXMERIL_PRINTER");
    if (v) saved_ = v, had_ = true;
    ::unsetenv("VOXMERIL_PRINTER");
    std::ofstream(victim_, std::ios::binary) << "the victim's own bytes\n";
  }
  void TearDown() override {
    if (had_) ::setenv("VOXMERIL_PRINTER", saved_.c_str(), 1);
  }

  // Opens the destination and writes a list to it; the error of the open.
  static int Print(PrinterPort& port) {
    int rc = port.Open();
    if (rc != 0) return rc;
    size_t done = 0;
    EXPECT_EQ(port.Write("LIST\f", 5, done), 0);
    port.Close();
    return 0;
  }

  vox::test::TempDir folder_{"voxprn", vox::test::TempDir::Enter::kYes};
  vox::test::TempDir elsewhere_{"voxvictim"};
  std::string victim_ = elsewhere_.str() + "/victim";
  std::string saved_;
  bool had_ = false;
};

TEST_F(PrinterFileTest, APlantedPrinterFileIsRefusedAndWhatItLeadsToUntouched) {
  fs::create_symlink(victim_, "VOXMERIL.PRN");
  EXPECT_EQ(Print(*PortFromEnvironment()), ELOOP);
  EXPECT_EQ(vox::test::FileText(victim_), "the victim's own bytes\n");

  fs::remove("VOXMERIL.PRN");
  ASSERT_EQ(::mkfifo("VOXMERIL.PRN", 0666), 0);
  EXPECT_EQ(Print(*PortFromEnvironment()), ENXIO);  // at once, not waiting for a reader

  fs::remove("VOXMERIL.PRN");
  EXPECT_EQ(Print(*PortFromEnvironment()), 0);
  EXPECT_EQ(vox::test::FileText("VOXMERIL.PRN"), "LIST\f");
}

TEST_F(PrinterFileTest, APathTheUserNamesIsFollowed) {
  fs::create_symlink(victim_, "printer-link");
  ::setenv("VOXMERIL_PRINTER", (folder_.str() + "/printer-link").c_str(), 1);
  EXPECT_EQ(Print(*PortFromEnvironment()), 0);
  EXPECT_EQ(vox::test::FileText(victim_), "the victim's own bytes\nLIST\f");
}

}  // namespace
}  // namespace vox::platform
