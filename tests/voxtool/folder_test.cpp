// voxtool in folders that are not the usual kind: one whose path is longer than
// the system's limit for a path, one on a read-only mount, and the destinations
// of `export -o` (a link, a FIFO, a device, a regular file).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "voxtool_fixture.h"

namespace vox::tool::test {
namespace {

namespace fs = std::filesystem;
const std::string kVoxtool = std::string(VOX_BINARY_DIR) + "/voxtool";

class FolderTest : public VoxtoolTest {
 protected:
  // Runs a shell command line; its exit status, its output and errors in *out.
  int Sh(const std::string& cmd, std::string* out = nullptr) {
    const std::string log = work_ + "/sh.out";
    int st = std::system((cmd + " >" + log + " 2>&1").c_str());
    if (out) *out = ReadFile(log);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  static std::string Csv() {
    return "number,type,artist,recording,order_number,year,reorder,notes\r\n"
           "1,R,Low,Long Division,SP 1,1995,N,\r\n"
           "2,C,Slint,Spiderland,TG 64,1991,N,\r\n";
  }
};

// A folder more than 4,096 characters deep: made one level at a time (no call
// takes the whole path), then named to voxtool whole.
TEST_F(FolderTest, AFolderWithAPathLongerThanTheLimitWorksAsAnyOther) {
  const std::string level(200, 'd');
  std::string path = work_;
  int dir = ::open(work_.c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  while (path.size() <= 4300) {
    ASSERT_EQ(::mkdirat(dir, level.c_str(), 0777), 0);
    int next = ::openat(dir, level.c_str(), O_PATH | O_DIRECTORY);
    ::close(dir);
    ASSERT_GE(next, 0);
    dir = next;
    path += "/" + level;
  }
  ::close(dir);
  WriteFile(work_ + "/in.csv", Csv());
  std::string out;
  EXPECT_EQ(Sh(kVoxtool + " -C " + path + " import " + work_ + "/in.csv", &out), 0) << out;
  EXPECT_EQ(Sh(kVoxtool + " -C " + path + " check", &out), 0) << out;
  EXPECT_NE(out.find("VOXMERIL.DAT: sound"), std::string::npos) << out;
  EXPECT_EQ(Sh(kVoxtool + " -C " + path + " export", &out), 0) << out;
  EXPECT_NE(out.find("Spiderland"), std::string::npos) << out;
  EXPECT_EQ(Sh(kVoxtool + " -C " + path + " repair", &out), 0) << out;
  EXPECT_EQ(Sh(kVoxtool + " -C " + path + " backup " + work_ + "/copy", &out), 0) << out;
  EXPECT_EQ(ReadAll(work_ + "/copy").size(), 2u);
}

// The check reads only: on a read-only mount it checks as anywhere else.
TEST_F(FolderTest, TheCheckInspectsACatalogueOnAReadOnlyFolder) {
  CreateCatalogue(dir_);
  Add(dir_, Rec(1, 'R', "Low", "Long Division"));
  std::string out;
  std::string cmd = kVoxtool + " -C " + dir_ + " check";
  if (::geteuid() == 0) {
    // The superuser writes whatever the permissions say: a read-only bind
    // mount in a mount namespace of the command's own.
    if (Sh("unshare -m true") != 0) GTEST_SKIP() << "no mount namespace here";
    cmd = "unshare -m sh -c 'mount --bind " + dir_ + " " + dir_ + " && mount -o remount,bind,ro " +
          dir_ + " && " + cmd + "'";
  } else {
    fs::permissions(dir_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    for (const auto& e : fs::directory_iterator(dir_))
      fs::permissions(e.path(), fs::perms::owner_write | fs::perms::group_write, fs::perm_options::remove);
  }
  EXPECT_EQ(Sh(cmd, &out), 0) << out;
  EXPECT_NE(out.find("VOXMERIL.DAT: sound"), std::string::npos) << out;
  EXPECT_NE(out.find("VOX_CTL.DAT: sound"), std::string::npos) << out;
  fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::add);
}

// -o names the file the user wants written: a device or a FIFO takes the text
// in place, a regular file is replaced whole (keeping its permissions), and a
// link is followed to the file it leads to, which is replaced while the link
// stays.
TEST_F(FolderTest, ExportWritesDevicesInPlaceAndReplacesFilesWhole) {
  CreateCatalogue(dir_);
  Add(dir_, Rec(1, 'R', "Low", "Long Division"));
  const std::string expected = Export(dir_);
  const std::string run = kVoxtool + " -C " + dir_ + " export -o ";

  // A FIFO, opened for reading first (so that neither side waits); what
  // voxtool wrote fits in the pipe.
  const std::string fifo = work_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int rd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(rd, 0);
  EXPECT_EQ(Sh(run + fifo), 0);
  std::string got(1 << 16, '\0');
  ssize_t n = ::read(rd, got.data(), got.size());
  ::close(rd);
  got.resize(n > 0 ? size_t(n) : 0);
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(fs::is_fifo(fifo));

  // A device node (a null device of its own, where one can be made) stays one.
  const std::string null = work_ + "/null";
  if (::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    EXPECT_EQ(Sh(run + null), 0);
    EXPECT_TRUE(fs::is_character_file(null));
  }

  // A regular file, and a link to one.
  const std::string file = work_ + "/out.csv", link = work_ + "/latest.csv";
  WriteFile(file, "old");
  ::chmod(file.c_str(), 0640);
  fs::create_symlink(file, link);
  EXPECT_EQ(Sh(run + link), 0);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFile(file), expected);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // voxtool pdf -o goes the same way: a device stays one, a link is followed.
  const std::string stream = work_ + "/list.prn";
  WriteFile(stream, "\x0fHello\r\n\x0c");
  if (fs::is_character_file(null)) {
    EXPECT_EQ(Sh(kVoxtool + " pdf " + stream + " -o " + null), 0);
    EXPECT_TRUE(fs::is_character_file(null));
  }
  EXPECT_EQ(Sh(kVoxtool + " pdf " + stream + " -o " + link), 0);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFile(file).substr(0, 5), "%PDF-");
  for (const auto& e : fs::directory_iterator(work_))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// A file of the catalogue replaced by a link to a sound-looking copy elsewhere:
// every subcommand refuses it by name, and the copy stays byte for byte the same.
TEST_F(FolderTest, EverySubcommandRefusesALinkInTheCatalogueAndNamesIt) {
  const std::string csv = work_ + "/in.csv";
  WriteFile(csv, Csv());
  const std::vector<std::string> runs = {"import " + csv, "repair", "rebuild-keys",
                                         "backup " + work_ + "/copy", "check", "export"};
  for (const char* name : {"VOXMERIL.K01", "VOXMERIL.MEM", "VOX_CTL.JNL", "VOXMERIL.DAT"}) {
    for (const auto& run : runs) {
      const bool alb_only = run == "rebuild-keys" || run == "export";
      if (alb_only && std::string(name).starts_with("VOX_CTL")) continue;  // not their set
      SCOPED_TRACE(std::string(name) + ": " + run);
      fs::remove_all(dir_);
      fs::remove_all(work_ + "/copy");
      fs::create_directory(dir_);
      CreateCatalogue(dir_);
      Add(dir_, Rec(1, 'R', "Low", "Long Division"));
      const std::string victim = work_ + "/victim";
      fs::remove(victim);
      fs::rename(dir_ + "/" + name, victim);
      fs::create_symlink(victim, dir_ + "/" + name);
      const std::string before = ReadFile(victim);
      std::string out;
      EXPECT_NE(Sh(kVoxtool + " -C " + dir_ + " " + run, &out), 0) << out;
      EXPECT_NE(out.find(std::string(name) + " is a symbolic link"), std::string::npos) << out;
      EXPECT_EQ(ReadFile(victim), before);
    }
  }
}

}  // namespace
}  // namespace vox::tool::test
