// The printer's destinations (file, device, command) and what a failed output
// does: Retry sends it again, Ignore drops it and printing goes on.
#include "platform/printer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace vox::platform {
namespace {

namespace fs = std::filesystem;

// Runs each test in a fresh folder of its own, with VOXMERIL_PRINTER unset.
class PrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.emplace("vox-printer", vox::test::TempDir::Enter::kYes);
    dir_ = tmp_->path();
    ::unsetenv("VOXMERIL_PRINTER");
  }
  void TearDown() override {
    ::unsetenv("VOXMERIL_PRINTER");
    tmp_.reset();
  }

  // One job of the given outputs to the environment's printer; true when the
  // job was given up.
  bool Print(const std::vector<std::string>& outputs, PrinterErrorHandler h = nullptr,
             PrinterWait* wait = nullptr) {
    PrinterJob job(
        PortFromEnvironment(),
        h ? h : [this](const PrinterFault& f) {
          faults_.push_back(f);
          return PrinterAnswer::Ignore;
        },
        wait);
    for (const auto& o : outputs) job.Output(o);
    job.Finish();
    return job.GivenUp();
  }

  std::optional<vox::test::TempDir> tmp_;
  fs::path dir_;
  std::vector<PrinterFault> faults_;
};

TEST_F(PrinterTest, UnsetOrEmptyAppendsToVoxmerilPrnInTheCurrentFolder) {
  Print({"\r", "one\n\r\r"});
  ::setenv("VOXMERIL_PRINTER", "", 1);
  Print({"\r", "two\x0C"});
  EXPECT_EQ(vox::test::FileText(dir_ / "VOXMERIL.PRN"), "\rone\n\r\r\rtwo\x0C");
  EXPECT_TRUE(faults_.empty());
}

TEST_F(PrinterTest, APathIsAppendedTo) {
  std::ofstream(dir_ / "list.out") << "before|";
  ::setenv("VOXMERIL_PRINTER", (dir_ / "list.out").c_str(), 1);
  Print({std::string("a\0b", 3), "c"});
  EXPECT_EQ(vox::test::FileText(dir_ / "list.out"), std::string("before|a\0bc", 11));
  EXPECT_FALSE(fs::exists(dir_ / "VOXMERIL.PRN"));
}

TEST_F(PrinterTest, ADeviceLikePathWithAReader) {
  const fs::path fifo = dir_ / "lp0";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] {
    int fd = ::open(fifo.c_str(), O_RDONLY);
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    ::close(fd);
  });
  ::setenv("VOXMERIL_PRINTER", fifo.c_str(), 1);
  // Until the reader has the FIFO open the device is off-line: retried a while.
  int asked = 0;
  Print({"\x0F", "page\n\r", "\x12"}, [&](const PrinterFault& f) {
    EXPECT_EQ(f.error, ENXIO);
    ::usleep(2000);
    return ++asked < 2000 ? PrinterAnswer::Retry : PrinterAnswer::Ignore;
  });
  reader.join();
  EXPECT_EQ(got, "\x0Fpage\n\r\x12");
}

TEST_F(PrinterTest, AFullDeviceIsOutOfPaper) {
  ::setenv("VOXMERIL_PRINTER", "/dev/full", 1);
  Print({"x"});
  ASSERT_EQ(faults_.size(), 1u);
  EXPECT_EQ(faults_[0].error, ENOSPC);
  EXPECT_TRUE(faults_[0].out_of_paper);
}

TEST_F(PrinterTest, AFaultNamesItsDestinationAndTheSystemsReason) {
  const struct {
    const char* printer;
    const char* reason;
  } cases[] = {
      {"spool/list.prn", "No such file or directory"},
      {"/dev/full", "out of paper"},
      {"pdf:no-folder", "No such file or directory"},
      {"|cat >/dev/null; exit 3", "the command ended with a failure"},
      {"|./no-such-command", "the command cannot be run"},
  };
  for (const auto& c : cases) {
    ::setenv("VOXMERIL_PRINTER", c.printer, 1);
    faults_.clear();
    Print({"x"});
    ASSERT_FALSE(faults_.empty()) << c.printer;
    EXPECT_EQ(faults_[0].destination, c.printer);
    EXPECT_EQ(faults_[0].reason, c.reason) << c.printer;
  }
}

TEST_F(PrinterTest, AMissingFolderRetriedAfterItAppears) {
  ::setenv("VOXMERIL_PRINTER", "spool/list.prn", 1);
  int asked = 0;
  Print({"first", "second"}, [&](const PrinterFault& f) {
    EXPECT_EQ(f.error, ENOENT);
    ++asked;
    fs::create_directory(dir_ / "spool");
    return PrinterAnswer::Retry;
  });
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(vox::test::FileText(dir_ / "spool/list.prn"), "firstsecond");
}

// A destination that cannot be opened (or a command that cannot be started)
// asks once for the whole list, and Ignore gives the rest of the list up; one
// that opens and then fails asks again for each failed output.
TEST_F(PrinterTest, AnUnopenableDestinationAsksOnceForTheList) {
  ASSERT_EQ(::mkfifo((dir_ / "lp0").c_str(), 0600), 0);
  std::ofstream(dir_ / "not-a-program") << "echo hi\n";
  fs::create_directory(dir_ / "locked");
  fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    std::string printer;
    int error;
    bool unopened;
    size_t asked;
  };
  std::vector<Case> cases = {
      {"spool/list.prn", ENOENT, true, 1},                 // a folder that does not exist
      {"lp0", ENXIO, true, 1},                             // a device with nobody reading
      {"|/nonexistent/printer-command", ENOENT, true, 1},  // the shell cannot find it
      {"|./not-a-program", ENOENT, true, 1},               // nor run it
      {"/dev/full", ENOSPC, false, 3},                     // opens, then every write fails
  };
  // No permission (which the superuser does not lack).
  if (::geteuid() != 0) cases.push_back({"locked/list.prn", EACCES, true, 1});
  for (const Case& c : cases) {
    faults_.clear();
    ::setenv("VOXMERIL_PRINTER", c.printer.c_str(), 1);
    const bool given_up = Print({"first", "second", "third"});
    ASSERT_EQ(faults_.size(), c.asked) << c.printer;
    EXPECT_EQ(faults_[0].error, c.error) << c.printer;
    EXPECT_EQ(faults_[0].unopened, c.unopened) << c.printer;
    EXPECT_EQ(given_up, c.unopened) << c.printer;
  }
  EXPECT_FALSE(fs::exists(dir_ / "spool"));
  fs::permissions(dir_ / "locked", fs::perms::owner_all);
}

// A command that never reads a list longer than the pipe holds would block
// the write, and one that never ends would block the wait for it: both ask
// the job's wait every tick, which can give the list up and ends the command.
class CountingWait : public PrinterWait {
 public:
  explicit CountingWait(int give_up_at) : give_up_at_(give_up_at) {}
  bool Waiting() override { return ++asked < give_up_at_; }
  void Waited() override { ++waited; }
  int asked = 0, waited = 0;

 private:
  int give_up_at_;
};

// True once process 'pid' has ended (gone, or a zombie left to its parent).
bool Ended(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, state;
    if (stat >> pid_field >> name >> state && state == "Z") return true;
    ::usleep(10000);
  }
  return false;
}

TEST_F(PrinterTest, ACommandThatNeverReadsOrNeverEndsIsGivenUp) {
  const std::vector<std::string> big(100, std::string(1024, 'x'));  // 100 KiB
  const std::vector<std::string> small{"\r", "short\n"};
  // The command itself, and a process it started, note their number in 'pid'.
  for (const char* cmd : {"|echo $$ > pid; exec sleep 100",
                          "|sleep 100 <&- & echo $! > pid; wait"}) {
    for (const auto* list : {&big, &small}) {
      ::setenv("VOXMERIL_PRINTER", cmd, 1);
      CountingWait wait(3);
      const auto start = std::chrono::steady_clock::now();
      EXPECT_TRUE(Print(*list, nullptr, &wait)) << cmd;
      EXPECT_EQ(wait.asked, 3) << cmd;
      EXPECT_EQ(wait.waited, 1) << cmd;
      EXPECT_TRUE(faults_.empty()) << cmd;
      // Given up, the command is ended rather than waited for.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50)) << cmd;
      const pid_t pid = std::stoi(vox::test::FileText(dir_ / "pid"));
      EXPECT_TRUE(Ended(pid)) << cmd;
    }
  }
}

TEST_F(PrinterTest, ADeviceThatStopsTakingBytesIsGivenUp) {
  const fs::path fifo = dir_ / "lp0";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // opened, never read
  ASSERT_GE(reader, 0);
  ::setenv("VOXMERIL_PRINTER", fifo.c_str(), 1);
  CountingWait wait(3);
  EXPECT_TRUE(Print(std::vector<std::string>(100, std::string(1024, 'z')), nullptr, &wait));
  EXPECT_EQ(wait.asked, 3);
  EXPECT_EQ(wait.waited, 1);
  EXPECT_TRUE(faults_.empty());
  ::close(reader);
}

TEST_F(PrinterTest, ASlowCommandIsWaitedForAndGetsTheWholeList) {
  ::setenv("VOXMERIL_PRINTER", "|sleep 0.6; cat > got", 1);
  std::vector<std::string> big(100, std::string(1024, 'y'));
  CountingWait wait(1000);
  EXPECT_FALSE(Print(big, nullptr, &wait));
  EXPECT_GE(wait.asked, 1);
  EXPECT_GE(wait.waited, 1);
  EXPECT_EQ(vox::test::FileText(dir_ / "got"), std::string(100 * 1024, 'y'));
  EXPECT_TRUE(faults_.empty());
}

TEST_F(PrinterTest, ACommandReceivesEachListThroughItsOwnPipe) {
  ::setenv("VOXMERIL_PRINTER", "|cat >> piped.out; echo job >> jobs.out; echo noise", 1);
  Print({"\r", "list one\n"});
  Print({"\r", "list two\n"});
  EXPECT_EQ(vox::test::FileText(dir_ / "piped.out"), "\rlist one\n\rlist two\n");
  EXPECT_EQ(vox::test::FileText(dir_ / "jobs.out"), "job\njob\n");
  EXPECT_TRUE(faults_.empty());
}

TEST_F(PrinterTest, ACommandThatFailsIsReportedAtTheEnd) {
  ::setenv("VOXMERIL_PRINTER", "|cat > /dev/null; exit 3", 1);
  Print({"a", "b"});
  ASSERT_EQ(faults_.size(), 1u);
  EXPECT_EQ(faults_[0].error, EIO);
}

TEST_F(PrinterTest, RetryRunsAFailedCommandAgainOnTheWholeList) {
  // Fails the first time (without reading), succeeds the second.
  ::setenv("VOXMERIL_PRINTER", "|if [ -e marker ]; then cat > got; else touch marker; exit 1; fi",
           1);
  int asked = 0;
  Print({"\r", "header\n", "detail\n", "footer\x0C"}, [&](const PrinterFault&) {
    ++asked;
    return PrinterAnswer::Retry;
  });
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(vox::test::FileText(dir_ / "got"), "\rheader\ndetail\nfooter\x0C");
}

TEST_F(PrinterTest, AClosedPipeIsAFailureNotTheEndOfTheProgram) {
  ::setenv("VOXMERIL_PRINTER", "|exec 0<&-; exit 0", 1);
  // More than a pipe's buffer, so a write meets the closed end.
  std::vector<std::string> outputs(80, std::string(1024, 'x'));
  int asked = 0;
  int epipe = 0;
  Print(outputs, [&](const PrinterFault& f) {
    ++asked;
    if (f.error == EPIPE) ++epipe;
    return PrinterAnswer::Ignore;
  });
  EXPECT_GE(epipe, 1);
  EXPECT_GE(asked, epipe);
}

// A destination that takes part of an output and then fails, for the retry.
class PartialPort : public PrinterPort {
 public:
  std::string got;
  int writes = 0;
  int Open() override { return 0; }
  int Write(const char* p, size_t n, size_t& done) override {
    ++writes;
    if (writes == 2) {
      done = 3;
      got.append(p, 3);
      return ENOSPC;
    }
    got.append(p, n);
    done = n;
    return 0;
  }
  int Close() override { return 0; }
  bool Replays() const override { return false; }
};

TEST(PrinterJob, RetryAfterAPartialWriteSendsOnlyTheRest) {
  auto port = std::make_unique<PartialPort>();
  PartialPort* p = port.get();
  int asked = 0;
  PrinterJob job(std::move(port), [&](const PrinterFault& f) {
    EXPECT_FALSE(f.out_of_paper);  // a full disk is not a printer without paper
    ++asked;
    return PrinterAnswer::Retry;
  });
  job.Output("\r");
  job.Output("detail line\n");
  job.Output("\x0C");
  job.Finish();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(p->got, "\rdetail line\n\x0C");
}

// ---- Gathered outputs: the same bytes and questions as one write per output --

// A destination that lets the byte at one offset of the job fail the first
// time it is sent (what came before it in that write lands), as a full disk
// would; with a gather size it takes outputs gathered.
class FailOncePort : public PrinterPort {
 public:
  // What lands goes to 'got', which outlives the port (the job owns the port).
  FailOncePort(std::string* got, int* writes, size_t fail_at, size_t gather)
      : got_(got), writes_(writes), fail_at_(fail_at), gather_(gather) {}
  int Open() override { return 0; }
  int Write(const char* p, size_t n, size_t& done) override {
    ++*writes_;
    done = n;
    if (!failed_ && fail_at_ >= got_->size() && fail_at_ < got_->size() + n) {
      failed_ = true;
      done = fail_at_ - got_->size();
    }
    got_->append(p, done);
    return done == n ? 0 : ENOSPC;
  }
  int Close() override { return 0; }
  bool Replays() const override { return false; }
  size_t GatherBytes() const override { return gather_; }

 private:
  std::string* got_;
  int* writes_;
  size_t fail_at_;
  size_t gather_;
  bool failed_ = false;
};

struct Aborted {};  // what the device-error box's Abort does: the program ends

// What a list of outputs leaves at the destination, and how many questions it
// asked, with the failure answered by 'answer' (nullopt: Abort).
struct JobResult {
  std::string bytes;
  int asked = 0;
  int writes = 0;
};
JobResult RunJob(const std::vector<std::string>& outputs, size_t fail_at, size_t gather,
                 std::optional<PrinterAnswer> answer) {
  JobResult r;
  std::string before_end;
  {
    PrinterJob job(std::make_unique<FailOncePort>(&r.bytes, &r.writes, fail_at, gather),
                   [&](const PrinterFault& f) {
                     EXPECT_EQ(f.error, ENOSPC);
                     EXPECT_FALSE(f.unopened);
                     ++r.asked;
                     if (!answer) throw Aborted{};
                     return *answer;
                   });
    try {
      for (const auto& o : outputs) job.Output(o);
      job.Finish();
    } catch (const Aborted&) {
    }
    before_end = r.bytes;
  }
  EXPECT_EQ(r.bytes, before_end)
      << "the job's end sent more after the list was aborted or finished";
  return r;
}

TEST(PrinterJob, GatheredOutputsFailRetryIgnoreAndAbortAsOneWriteEach) {
  const std::vector<std::string> outputs = {
      "\r", std::string("\x0F") + "Title\n\r", "1  R  Adams\n\r\r", "2  R  Baker\n\r\r", "\r", "\n",
      "\n", "Page#:   1 \x12\n\r\x0C\r\r",
  };
  std::string all;
  std::vector<size_t> ends;
  for (const auto& o : outputs) ends.push_back((all += o).size());
  // The failure at the first byte, inside an output, at the start of one (the
  // end of the one before), at a one-byte filler and at the last byte.
  for (size_t fail_at : {size_t{0}, size_t{14}, ends[2], ends[4], all.size() - 1}) {
    // The output the failed byte belongs to and where it ends.
    const size_t end = *std::upper_bound(ends.begin(), ends.end(), fail_at);
    struct Case {
      std::optional<PrinterAnswer> answer;
      std::string want;
    };
    const Case cases[] = {
        {PrinterAnswer::Retry, all},  // nothing lost, nothing twice
        {PrinterAnswer::Ignore, all.substr(0, fail_at) + all.substr(end)},
        {std::nullopt, all.substr(0, fail_at)},  // Abort
    };
    for (const Case& c : cases) {
      const std::string what =
          "failure at byte " + std::to_string(fail_at) + ", answer " +
          (c.answer ? c.answer == PrinterAnswer::Retry ? "Retry" : "Ignore" : "Abort");
      const JobResult one_each = RunJob(outputs, fail_at, 0, c.answer);
      const JobResult gathered = RunJob(outputs, fail_at, 16, c.answer);
      EXPECT_EQ(gathered.bytes, c.want) << what;
      EXPECT_EQ(one_each.bytes, c.want) << what;
      EXPECT_EQ(gathered.asked, 1) << what;
      EXPECT_EQ(one_each.asked, 1) << what;
      if (c.answer) {
        EXPECT_LT(gathered.writes, one_each.writes) << what << ": nothing was gathered";
      }
    }
  }
}

// The list of a job in the sizes a printed list has: many detail lines, more
// than one gathered write.
std::vector<std::string> LongList(size_t lines) {
  std::vector<std::string> outputs = {"\r"};
  for (size_t i = 0; i < lines; ++i) {
    std::string line = std::to_string(i) + "  R  Artist " + std::to_string(i * 7919 % 1000);
    line.resize(109, ' ');
    outputs.push_back(line + "\n\r\r");
  }
  outputs.push_back("\x12\n\r\x0C\r\r");
  return outputs;
}

// A regular file takes the list gathered; a write that fails part way (the
// file size limit, as a full disk would) shows the question, and Retry,
// Ignore and Abort leave the same file as with one write per output.
TEST_F(PrinterTest, AFileThatFailsPartWayGetsRetryIgnoreAndAbortRight) {
  const std::vector<std::string> outputs = LongList(12000);  // about 1.3 MB
  std::string all;
  std::vector<size_t> ends;
  for (const auto& o : outputs) ends.push_back((all += o).size());
  const size_t limit = 1100001;  // inside a detail line, past the first gathered write
  const size_t end = *std::upper_bound(ends.begin(), ends.end(), limit);

  struct sigaction ignore {
  }, old_action{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);  // EFBIG instead of the signal
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct Case {
    const char* name;
    std::optional<PrinterAnswer> answer;
    std::string want;
  };
  const Case cases[] = {
      {"Retry", PrinterAnswer::Retry, all},
      {"Ignore", PrinterAnswer::Ignore, all.substr(0, limit) + all.substr(end)},
      {"Abort", std::nullopt, all.substr(0, limit)},
  };
  for (const Case& c : cases) {
    const fs::path out = dir_ / (std::string(c.name) + ".prn");
    ::setenv("VOXMERIL_PRINTER", out.c_str(), 1);
    rlimit small = old_limit;
    small.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    int asked = 0;
    try {
      Print(outputs, [&](const PrinterFault& f) {
        EXPECT_EQ(f.error, EFBIG);
        EXPECT_FALSE(f.out_of_paper);
        ++asked;
        ::setrlimit(RLIMIT_FSIZE, &old_limit);  // room again
        if (!c.answer) throw Aborted{};
        return *c.answer;
      });
    } catch (const Aborted&) {
    }
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    EXPECT_EQ(asked, 1) << c.name;
    const std::string got = vox::test::FileText(out);
    EXPECT_EQ(got.size(), c.want.size()) << c.name;
    EXPECT_TRUE(got == c.want) << c.name;
  }
  ::sigaction(SIGXFSZ, &old_action, nullptr);
}

// Lists one after another on files (the gathering buffer passes from one job
// to the next): each file holds its own list's bytes and nothing of another's.
TEST_F(PrinterTest, ListsOneAfterAnotherGetOnlyTheirOwnBytes) {
  const std::vector<std::string> long_list = LongList(12000);
  std::string long_bytes;
  for (const auto& o : long_list) long_bytes += o;
  const std::vector<std::string> short_list = {"\r", "one\n\r\r", "\x0C"};
  struct Case {
    const char* file;
    const std::vector<std::string>* outputs;
    std::string want;
  };
  const Case cases[] = {{"long1.prn", &long_list, long_bytes},
                        {"short.prn", &short_list, "\rone\n\r\r\x0C"},
                        {"long2.prn", &long_list, long_bytes}};
  for (const Case& c : cases) {
    ::setenv("VOXMERIL_PRINTER", (dir_ / c.file).c_str(), 1);
    EXPECT_FALSE(Print(*c.outputs));
    EXPECT_TRUE(vox::test::FileText(dir_ / c.file) == c.want) << c.file;
  }
  EXPECT_TRUE(faults_.empty());
}

// A list left by a fatal error (an exception through the list) still has the
// outputs it made before at the destination.
TEST_F(PrinterTest, AJobLeftWithoutFinishingStillSendsWhatItGathered) {
  ::setenv("VOXMERIL_PRINTER", (dir_ / "list.prn").c_str(), 1);
  {
    PrinterJob job(PortFromEnvironment(), nullptr);
    job.Output("\r");
    job.Output("one\n\r\r");
  }
  EXPECT_EQ(vox::test::FileText(dir_ / "list.prn"), "\rone\n\r\r");
}

// A device keeps a write per output: a printer out of paper is met at the
// output it concerns, before the list goes on.
TEST_F(PrinterTest, ADeviceIsAskedAtEachFailedOutput) {
  ::setenv("VOXMERIL_PRINTER", "/dev/full", 1);
  int asked = 0;
  PrinterJob job(PortFromEnvironment(), [&](const PrinterFault& f) {
    EXPECT_TRUE(f.out_of_paper);
    ++asked;
    return PrinterAnswer::Ignore;
  });
  for (int i = 1; i <= 3; ++i) {
    job.Output("line\n\r\r");
    EXPECT_EQ(asked, i);
  }
  job.Finish();
  EXPECT_EQ(asked, 3);
}

}  // namespace
}  // namespace vox::platform
