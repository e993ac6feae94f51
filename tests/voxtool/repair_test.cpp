// voxtool check and repair on damaged catalogues: the check reports and changes
// nothing; the repair mends, says what it did, and the check then passes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "catalogue/files.h"
#include "catalogue/records.h"
#include "store/file.h"
#include "store/internal/format.h"
#include "store/hooks.h"
#include "tools/voxtool/commands.h"
#include "support/temp_dir.h"

namespace vox::tool {
namespace {

class VoxtoolRepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = store::GetHooks();
    store::GetHooks().fatal = [](const std::vector<std::string>&) {};
  }
  void TearDown() override {
    store::GetHooks() = saved_;
  }

  // Recordings 1..n, and the control record at `control`.
  void Seed(int n, int32_t control) {
    AlbBuffer b{};
    store::DataFile alb(catalogue::AlbDecl(), b.record(), b.NOTES, dir_);
    alb.Create();
    alb.Open();
    for (int16_t i = 1; i <= n; ++i) {
      alb.Clear();
      b.TAPE_NUM = i;
      b.REC_TYPE[0] = 'R';
      std::memcpy(b.GROUP_NAME, "Artist", 6);
      alb.Add();
    }
    CtlBuffer c{};
    store::DataFile ctl(catalogue::CtlDecl(), c.record(), nullptr, dir_);
    ctl.Create();
    ctl.Open();
    c.TAPE_NUM = control;
    ctl.Add();
  }

  // Runs a subcommand; its output in *out.
  int Run(int (*cmd)(const std::string&, int, char**), std::string* out) {
    char name[] = "cmd";
    char* argv[] = {name, nullptr};
    testing::internal::CaptureStdout();
    int rc = cmd(dir_, 1, argv);
    *out = testing::internal::GetCapturedStdout();
    return rc;
  }

  std::map<std::string, std::string> Files() {
    std::map<std::string, std::string> m;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      m[e.path().filename().string()] = vox::test::FileText(e.path().string());
    return m;
  }

  vox::test::TempDir tmp_{"voxtool"};
  std::string dir_ = tmp_.str();
  store::Hooks saved_;
};

// Every subcommand that reads a catalogue, run as a user runs it, on a folder
// that does not exist and on one that holds no catalogue: "no catalogue in
// FOLDER", exit status 2, and nothing made.
TEST_F(VoxtoolRepairTest, NoCatalogueIsSaidByEverySubcommandThatReadsOne) {
  const std::string voxtool = std::string(VOX_BINARY_DIR) + "/voxtool";
  const std::string missing = dir_ + "/nonexistent";
  const std::string empty = dir_ + "/empty";
  std::filesystem::create_directory(empty);
  std::ofstream(dir_ + "/in.csv") << "type,artist,recording\nR,A,B\n";
  const struct {
    std::string args;
    bool empty_too;  // also on an existing folder without a catalogue
  } commands[] = {{"check", true},      {"rebuild-keys", true},
                  {"repair", true},     {"export -o " + dir_ + "/out.csv", true},
                  {"backup " + dir_ + "/copy", true}, {"import " + dir_ + "/in.csv", false}};
  for (const auto& c : commands) {
    for (const std::string& folder : {missing, empty}) {
      if (folder == empty && !c.empty_too) continue;
      const std::string err = dir_ + "/err.txt";
      const int st = std::system((voxtool + " -C " + folder + " " + c.args + " >/dev/null 2>" + err).c_str());
      ASSERT_TRUE(WIFEXITED(st)) << c.args;
      EXPECT_EQ(WEXITSTATUS(st), 2) << c.args << " in " << folder;
      EXPECT_NE(vox::test::FileText(err).find("no catalogue in " + folder), std::string::npos)
          << c.args << " in " << folder << ": " << vox::test::FileText(err);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_TRUE(std::filesystem::is_empty(empty));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/copy"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/out.csv"));
}

// Another station holds the file lock: after a second voxtool says that it
// waits and how to give up, and goes on once the lock is free.
TEST_F(VoxtoolRepairTest, AWaitForTheLockIsSaidOnStandardError) {
  Seed(3, 3);
  const int fd = ::open((dir_ + "/VOXMERIL.JNL").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = off_t(store::fmt::kFileLockByte);
  lk.l_len = 1;
  ASSERT_EQ(::fcntl(fd, F_SETLK, &lk), 0);
  const std::string err = dir_ + "/err.txt";
  const std::string cmd = std::string(VOX_BINARY_DIR) + "/voxtool -C " + dir_ + " export -o " + dir_ +
                          "/out.csv 2>" + err;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string said;
  for (int i = 0; i < 100 && said.find("waiting") == std::string::npos; ++i) {
    ::usleep(50000);
    said = vox::test::FileText(err);
  }
  EXPECT_EQ(said,
            "voxtool: waiting for another station to finish with the catalogue (Ctrl+C gives up)\n");
  lk.l_type = F_UNLCK;
  ::fcntl(fd, F_SETLK, &lk);
  ::close(fd);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(vox::test::FileText(err), said) << "said once";
  EXPECT_NE(vox::test::FileText(dir_ + "/out.csv").find("Artist"), std::string::npos);
}

// What a station that dies between storing a recording and raising the control
// record leaves: told by the check (not damage: the next start raises it), and
// raised by the repair.
TEST_F(VoxtoolRepairTest, ControlRecordBelowTheHighestNumberIsToldAndRaised) {
  Seed(5, 3);
  std::string out;
  auto before = Files();
  EXPECT_EQ(Run(Check, &out), 0) << out;
  EXPECT_NE(out.find("note: VOX_CTL.DAT"), std::string::npos) << out;
  EXPECT_NE(out.find("control record 3 is below the highest recording number stored, 5"),
            std::string::npos)
      << out;
  EXPECT_TRUE(Files() == before) << "the check changed the files";
  EXPECT_EQ(Run(Repair, &out), 0) << out;
  EXPECT_NE(out.find("control record raised from 3 to 5"), std::string::npos) << out;
  EXPECT_EQ(Run(Check, &out), 0) << out;
}

// A changed byte in the middle of the journal: the check names it without
// replaying anything; the repair keeps every recording (the files hold them all)
// and the catalogue opens again.
TEST_F(VoxtoolRepairTest, DamagedJournalIsReportedThenRepaired) {
  Seed(6, 6);
  std::string jnl = vox::test::FileText(dir_ + "/VOXMERIL.JNL");
  jnl[store::fmt::kJournalStart + 40] ^= 0x5A;  // the first entry
  std::ofstream(dir_ + "/VOXMERIL.JNL", std::ios::binary) << jnl;
  auto before = Files();
  std::string out;
  EXPECT_EQ(Run(Check, &out), 1);
  EXPECT_NE(out.find("VOXMERIL.JNL: entry at byte 4096 damaged"), std::string::npos) << out;
  EXPECT_TRUE(Files() == before) << "the check changed the files";

  EXPECT_EQ(Run(Repair, &out), 0) << out;
  EXPECT_NE(out.find("not replayed"), std::string::npos) << out;
  EXPECT_NE(out.find("keys rebuilt"), std::string::npos) << out;
  AlbBuffer b{};
  store::DataFile alb(catalogue::AlbDecl(), b.record(), b.NOTES, dir_);
  alb.Open();
  ASSERT_EQ(store::ErrorCode(), 0);
  int n = 0;
  alb.SetOrder(1);
  while (!alb.Eof()) {
    alb.Next();
    EXPECT_EQ(b.TAPE_NUM, ++n);
  }
  EXPECT_EQ(n, 6);
}

// A key file gone: the check names the rebuild, the repair makes it again.
TEST_F(VoxtoolRepairTest, MissingKeyFileIsNamedAndMadeAgain) {
  Seed(4, 4);
  std::filesystem::remove(dir_ + "/VOXMERIL.K02");
  std::string out;
  EXPECT_EQ(Run(Check, &out), 1);
  EXPECT_NE(out.find("VOXMERIL.K02 is missing (voxtool rebuild-keys makes it again)"),
            std::string::npos)
      << out;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/VOXMERIL.K02")) << "the check created a file";
  EXPECT_EQ(Run(Repair, &out), 0) << out;
  EXPECT_EQ(Run(Check, &out), 0) << out;
}

}  // namespace
}  // namespace vox::tool
