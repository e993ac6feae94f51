// A file of the set shrinks or is emptied by another process while a station
// works on the folder: the station never dies of a signal; when it comes upon the
// missing part it stops with the store's error report (and the dump file). A
// station reads the data file's header before every read and serves the rest
// from its cache while the header is unchanged; one that opens the files again
// for every round of reads also goes through the checks at open.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "catalogue/files.h"
#include "store_fixture.h"

namespace vox::store::test {
namespace {

class ShrinkTest : public StoreTest {
 protected:
  static constexpr int kRecords = 120;

  void Seed() {
    AlbBuffer b{};
    auto f = NewAlb(b);
    for (int16_t n = 1; n <= kRecords; ++n) {
      Fill(b, n, "Artist " + std::to_string(n * 37 % kRecords), "Name", 'R', "notes " + std::to_string(n));
      f->Add();
      ASSERT_EQ(ErrorCode(), 0);
    }
  }

  // A station that warms its cache, says so on `ready`, waits for a word on `go`
  // (the file is shrunk in between, as between two keys of a user), then keeps
  // reading in key order and by number, changing, adding and deleting. Exit
  // code 0: it finished; 3: it stopped with the error report.
  pid_t Station(const int ready_pipe[2], const int go_pipe[2], bool reopen) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    close(ready_pipe[0]);
    close(go_pipe[1]);  // so that the read below ends if the test dies
    const int ready = ready_pipe[1], go = go_pipe[0];
    int rc = 0;
    try {
      AlbBuffer b{};
      DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir_);
      f.Open();
      auto pass = [&] {
        f.SetOrder(2);
        while (!f.Eof()) f.Next();
      };
      pass();
      char c = 1;
      if (write(ready, &c, 1) != 1 || read(go, &c, 1) != 1) _exit(1);
      for (int i = 0; i < 20; ++i) {
        if (reopen) {
          f.Close();
          f.Open();
        }
        pass();
        f.Get(1 + i * 7 % kRecords);
        if (i % 5 == 4) {
          f.Hold();
          f.Get(1);
          f.Put();
          Fill(b, int16_t(1000 + i), "Added");
          f.Add();
          f.Delete();
        }
      }
    } catch (const ProgramExit&) {
      rc = 3;
    } catch (...) {
      rc = 4;
    }
    _exit(rc);
  }
};

TEST_F(ShrinkTest, ATruncatedFileGivesTheErrorReportNeverASignal) {
  enum Outcome { kReported, kNotReported, kEither };
  struct Case {
    const char* file;
    bool half;     // to half its size, else to 0
    bool reopen;   // the station opens the files again for every round
    Outcome outcome;
  };
  // Only an emptied data file is sure to be come upon: the rest may be served
  // from the cache, or mended by the replay of the journal at the next open.
  const Case cases[] = {
      {"VOXMERIL.DAT", false, false, kReported}, {"VOXMERIL.DAT", true, false, kEither},
      {"VOXMERIL.MEM", false, false, kEither},   {"VOXMERIL.MEM", true, false, kEither},
      {"VOXMERIL.K01", false, false, kEither},   {"VOXMERIL.K02", true, false, kEither},
      {"VOXMERIL.K03", false, false, kEither},   {"VOXMERIL.JNL", false, false, kNotReported},
      {"VOXMERIL.DAT", false, true, kReported},  {"VOXMERIL.DAT", true, true, kEither},
      {"VOXMERIL.MEM", false, true, kEither},    {"VOXMERIL.MEM", true, true, kEither},
      {"VOXMERIL.K01", false, true, kEither},    {"VOXMERIL.K02", true, true, kEither},
      {"VOXMERIL.K03", false, true, kEither},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.half ? " to half" : " to 0") + (c.reopen ? ", reopening" : ""));
    FreshFolder();
    Seed();
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    HookRecorder quiet;  // the station's report goes to the dump file only
    pid_t pid = Station(ready, go, c.reopen);
    close(ready[1]);
    close(go[0]);
    char ch = 1;
    ASSERT_EQ(read(ready[0], &ch, 1), 1);
    close(ready[0]);
    uintmax_t size = std::filesystem::file_size(Path(c.file));
    ASSERT_EQ(truncate(Path(c.file).c_str(), off_t(c.half ? size / 2 : 0)), 0);
    ASSERT_EQ(write(go[1], &ch, 1), 1);
    close(go[1]);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_FALSE(WIFSIGNALED(st)) << "killed by signal " << WTERMSIG(st);
    ASSERT_TRUE(WIFEXITED(st));
    std::stringstream dump;
    dump << std::ifstream(Path("VOXMERIL.DMP")).rdbuf();
    int code = WEXITSTATUS(st);
    if (c.outcome == kReported) {
      EXPECT_EQ(code, 3);
    } else if (c.outcome == kNotReported) {
      EXPECT_EQ(code, 0) << dump.str();
      EXPECT_EQ(CheckIntegrity(catalogue::AlbDecl(), dir_), std::vector<std::string>{});
    } else {
      EXPECT_TRUE(code == 0 || code == 3) << code;
    }
    if (code == 3) {
      // The report names the code: the data or notes file is shorter than its
      // header says, or a key file lacks its header or a page.
      EXPECT_TRUE(dump.str().find("ERROR CODE: 47 INVALID RECORD DECLARATION") != std::string::npos ||
                  dump.str().find("ERROR CODE: 46 KEY FILE MUST BE REBUILT") != std::string::npos ||
                  dump.str().find("ERROR CODE: 38 INVALID KEY FILE") != std::string::npos)
          << dump.str();
    }
  }
}

}  // namespace
}  // namespace vox::store::test
