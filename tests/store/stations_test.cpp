// Several stations (real processes) on one folder: no lost update, no duplicate
// number, holds that make others wait and that die with their station. Each
// multi-station case runs three times: all stations in one folder; one station
// on each of two mounts of the folder through the file-server stand-in,
// standing in for two client machines of a network folder (each with its own
// cache of the files); and all stations on one such mount (one client machine
// with several stations, whose locks the server keeps apart by open file).
#include <sys/wait.h>

#include <csignal>
#include <fstream>

#include "catalogue/control.h"
#include "catalogue/files.h"
#include "mounts.h"
#include "store_fixture.h"

namespace vox::store::test {
namespace {

enum class Share { kOneFolder, kTwoMounts, kOneMount };

const char* ShareName(Share s) {
  return s == Share::kTwoMounts ? "TwoMounts" : s == Share::kOneMount ? "OneMount" : "OneFolder";
}
void PrintTo(Share s, std::ostream* os) { *os << ShareName(s); }

class StationTest : public StoreTest, public ::testing::WithParamInterface<Share> {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (GetParam() != Share::kOneFolder) {
      mounts_ = std::make_unique<TwoMounts>(dir_, GetParam() == Share::kTwoMounts ? 2 : 1);
      if (!mounts_->skip.empty()) GTEST_SKIP() << "mounts of one folder: " << mounts_->skip;
    }
  }
  void TearDown() override {
    mounts_.reset();
    StoreTest::TearDown();
  }

  // The folder station s works in: on two mounts, mount s % 2.
  std::string At(int s) const { return mounts_ ? mounts_->point[size_t(s) % mounts_->point.size()] : dir_; }
  // How many stations a case runs: one per mount on two mounts.
  int Stations(int in_one_folder) const { return GetParam() == Share::kTwoMounts ? 2 : in_one_folder; }

  // Station s's recording file, opened (the files exist already).
  std::unique_ptr<DataFile> OpenAt(AlbBuffer& b, int s) {
    auto f = std::make_unique<DataFile>(catalogue::AlbDecl(), b.record(), b.NOTES, At(s));
    f->Open();
    EXPECT_EQ(ErrorCode(), 0) << At(s);
    return f;
  }

  template <class F>
  pid_t Station(F&& body) {
    pid_t pid = fork();
    if (pid == 0) {
      int rc = 0;
      try {
        rc = body();
      } catch (...) {
        rc = 99;
      }
      _exit(rc);
    }
    return pid;
  }
  static int Wait(pid_t pid) {
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  std::unique_ptr<TwoMounts> mounts_;
};

TEST_P(StationTest, ConcurrentAddsChangesAndDeletes) {
  {
    AlbBuffer b{};
    auto f = NewAlb(b);
    Fill(b, 1000, "Counter");
    b.YEAR_RELEA = 0;
    f->Add();  // record 1: a counter every station increments under a hold
  }
  const int kStations = Stations(4), kNumbers = 40, kIncrements = 15;
  std::vector<pid_t> pids;
  for (int s = 0; s < kStations; ++s) {
    pids.push_back(Station([&, s] {
      AlbBuffer b{};
      DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, At(s));
      f.Open();
      if (ErrorCode() != 0) return 1;
      int added = 0;
      std::mt19937 rng(static_cast<unsigned>(s));
      for (int i = 0; i < kNumbers; ++i) {
        // Every station tries every number; exactly one may store each.
        int16_t n = int16_t(1 + (i * 7 + s * 13) % kNumbers);
        Fill(b, n, "Station " + std::to_string(s));
        f.Add();
        if (ErrorCode() == 0) {
          ++added;
          if (rng() % 3 == 0) {
            f.Delete();
            if (ErrorCode() != 0) return 2;
            --added;
          }
        } else if (ErrorCode() != kDuplicateKey) {
          return 3;
        }
        if (i < kIncrements) {
          f.Hold();
          f.Get(1);
          if (ErrorCode() != 0) return 4;
          b.YEAR_RELEA = int16_t(b.YEAR_RELEA + 1);
          f.Put();
          if (ErrorCode() != 0) return 5;
        }
      }
      std::ofstream(dir_ + "/added" + std::to_string(s)) << added;
      return 0;
    }));
  }
  for (pid_t p : pids) EXPECT_EQ(Wait(p), 0);
  int added = 0;
  for (int s = 0; s < kStations; ++s) {
    int n = 0;
    std::ifstream(dir_ + "/added" + std::to_string(s)) >> n;
    added += n;
  }
  AlbBuffer b{};
  auto f = NewAlb(b);
  f->Get(1);
  EXPECT_EQ(int(b.YEAR_RELEA), kStations * kIncrements);  // no lost update
  std::set<int16_t> seen;
  f->SetOrder(1);
  int count = 0;
  while (!f->Eof()) {
    f->Next();
    EXPECT_TRUE(seen.insert(int16_t(b.TAPE_NUM)).second) << "duplicate " << b.TAPE_NUM;
    ++count;
  }
  EXPECT_EQ(count, added + 1);
  EXPECT_EQ(f->CheckIntegrity(), std::vector<std::string>{});
}

TEST_P(StationTest, AHoldMakesOthersWaitUntilReleasedAndDiesWithItsStation) {
  {
    AlbBuffer b{};
    auto f = NewAlb(b);
    Fill(b, 1, "Held");
    f->Add();
  }
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  // Station A holds record 1, says so, waits for a word, then either releases or
  // is killed.
  auto holder = [&](bool release) {
    return Station([&, release] {
      AlbBuffer b{};
      DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, At(0));
      f.Open();
      f.Hold();
      f.Get(1);
      char c = 1;
      if (write(ready[1], &c, 1) != 1) return 1;
      if (read(go[0], &c, 1) != 1) return 1;
      if (!release) pause();
      usleep(300000);
      f.Release();
      pause();
      return 0;
    });
  };
  AlbBuffer b{};
  auto f = OpenAt(b, 1);
  for (bool release : {true, false}) {
    pid_t a = holder(release);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    // Put and delete refuse a record another station holds.
    f->Get(1);
    f->Put();
    EXPECT_EQ(ErrorCode(), kRecordNotAvailable);
    f->Delete();
    EXPECT_EQ(ErrorCode(), kRecordNotAvailable);
    // A read without a hold reads it normally.
    f->Get(1);
    EXPECT_EQ(ErrorCode(), 0);
    ASSERT_EQ(write(go[1], &c, 1), 1);
    if (!release) {
      usleep(100000);
      kill(a, SIGKILL);
    }
    auto t0 = std::chrono::steady_clock::now();
    f->Hold();
    f->Get(1);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(ErrorCode(), 0);
    if (release) {
      EXPECT_GE(waited, std::chrono::milliseconds(250));  // waited for the release
    }
    EXPECT_LT(waited, std::chrono::seconds(3));
    SetText(b.GROUP_NAME, 30, release ? "After release" : "After kill");
    f->Put();
    EXPECT_EQ(ErrorCode(), 0);
    kill(a, SIGKILL);
    Wait(a);
  }
}

// With the wait limit, a station that outwaits a live holder recovers the file
// (rebuilding the keys) and reads without its hold.
TEST_P(StationTest, WaitLimitRecoversAndReads) {
  {
    AlbBuffer b{};
    auto f = NewAlb(b);
    Fill(b, 1, "Held");
    f->Add();
  }
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t a = Station([&] {
    AlbBuffer b{};
    DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, At(0));
    f.Open();
    f.Hold();
    f.Get(1);
    char c = 1;
    if (write(ready[1], &c, 1) != 1) return 1;
    sleep(20);  // a live holder; gone in the end, so that a failed recovery fails instead of hanging
    return 0;
  });
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  HookRecorder hooks;
  SetLockWaitLimit(1);
  AlbBuffer b{};
  auto f = OpenAt(b, 1);
  f->Hold();
  f->Get(1);
  SetLockWaitLimit(0);
  EXPECT_EQ(ErrorCode(), 0);
  ASSERT_EQ(hooks.recovery.size(), 2u);
  EXPECT_EQ(hooks.recovery[0], std::make_pair(true, std::string("VOXMERIL.DAT")));
  EXPECT_EQ(hooks.recovery[1], std::make_pair(false, std::string("VOXMERIL.DAT")));
  EXPECT_GE(hooks.waiting_calls, 1);
  // The live holder still holds it: a put is refused rather than two writers.
  f->Put();
  EXPECT_EQ(ErrorCode(), kRecordNotAvailable);
  EXPECT_EQ(f->CheckIntegrity(), std::vector<std::string>{});
  kill(a, SIGKILL);
  Wait(a);
}

// Two stations taking turns, each seeing at once what the other just wrote: the
// writer holds and re-reads the recording and must find the other's last change
// (the form's byte-for-byte comparison, "CHANGED BY ANOTHER STATION", rests on
// this), changes it and adds a recording; the reader then finds the change by
// record number and every recording in key order, none lost.
TEST_P(StationTest, TurnsSeeEachOthersChangesAndAdds) {
  {
    AlbBuffer b{};
    auto f = NewAlb(b);
    Fill(b, 1, "Round 0", "Shared", 'R', "notes 0");
    f->Add();
  }
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  const int kRounds = 24;
  // Round r is written by station r % 2 (0: the child, 1: this process).
  auto turn = [&](DataFile& f, AlbBuffer& b, int r) {
    f.Hold();
    f.Get(1);
    EXPECT_EQ(ErrorCode(), 0);
    EXPECT_EQ(Trim(b.GROUP_NAME, 30), "Round " + std::to_string(r - 1)) << "round " << r;
    EXPECT_EQ(Trim(b.NOTES, 160), "notes " + std::to_string(r - 1)) << "round " << r;
    SetText(b.GROUP_NAME, 30, "Round " + std::to_string(r));
    SetText(b.NOTES, 160, "notes " + std::to_string(r));
    f.Put();
    EXPECT_EQ(ErrorCode(), 0) << "round " << r;
    Fill(b, int16_t(100 + r), "Added " + std::to_string(r));
    f.Add();
    EXPECT_EQ(ErrorCode(), 0) << "round " << r;
  };
  auto check = [&](DataFile& f, AlbBuffer& b, int r) {
    f.Get(1);
    EXPECT_EQ(Trim(b.GROUP_NAME, 30), "Round " + std::to_string(r)) << "after round " << r;
    std::set<int16_t> numbers;
    f.SetOrder(1);
    while (!f.Eof()) {
      f.Next();
      numbers.insert(b.TAPE_NUM);
    }
    std::set<int16_t> want = {1};
    for (int i = 1; i <= r; ++i) want.insert(int16_t(100 + i));
    EXPECT_EQ(numbers, want) << "after round " << r;
  };
  // A token goes back and forth through two pipes; each side closes the ends it
  // does not use, so that a station that dies ends the other's read.
  pid_t child = Station([&] {
    close(to_child[1]);
    close(to_parent[0]);
    AlbBuffer b{};
    DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, At(0));
    f.Open();
    char c = 0;
    for (int r = 1; r <= kRounds; r += 2) {
      if (r > 1) {
        if (read(to_child[0], &c, 1) != 1) return 2;
        check(f, b, r - 1);
      }
      turn(f, b, r);
      if (write(to_parent[1], &c, 1) != 1) return 2;
    }
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  close(to_child[0]);
  close(to_parent[1]);
  AlbBuffer b{};
  auto f = OpenAt(b, 1);
  char c = 0;
  for (int r = 2; r <= kRounds; r += 2) {
    ASSERT_EQ(read(to_parent[0], &c, 1), 1) << "the other station stopped before round " << r;
    check(*f, b, r - 1);
    turn(*f, b, r);
    if (r < kRounds) {
      ASSERT_EQ(write(to_child[1], &c, 1), 1);
    }
  }
  close(to_child[1]);
  close(to_parent[0]);
  EXPECT_EQ(Wait(child), 0) << "the other station saw stale data (its failures are printed above)";
}

INSTANTIATE_TEST_SUITE_P(Share, StationTest,
                         ::testing::Values(Share::kOneFolder, Share::kTwoMounts, Share::kOneMount),
                         [](const auto& info) { return std::string(ShareName(info.param)); });

TEST_F(StoreTest, ControlRecordStartsFromTheHighestStoredNumber) {
  {
    AlbBuffer b{};
    auto f = NewAlb(b);
    for (int16_t n : {5, 41, 17}) {
      Fill(b, n, "X");
      f->Add();
    }
  }
  CtlBuffer c{};
  DataFile ctl(catalogue::CtlDecl(), c.record(), nullptr, dir_);
  ctl.Open();
  EXPECT_EQ(ErrorCode(), kFileNotFound);
  ctl.Create();
  ctl.Open();
  ASSERT_EQ(ErrorCode(), 0);
  c.TAPE_NUM = 0;
  catalogue::EnsureControlRecord(ctl);
  EXPECT_EQ(int32_t(c.TAPE_NUM), 0);  // the buffer is not touched
  ctl.Get(1);
  EXPECT_EQ(ErrorCode(), 0);
  EXPECT_EQ(int32_t(c.TAPE_NUM), 41);
  // Present already: left alone.
  c.TAPE_NUM = 60;
  ctl.Put();
  catalogue::EnsureControlRecord(ctl);
  ctl.Get(1);
  EXPECT_EQ(int32_t(c.TAPE_NUM), 60);
  // Record 1 deleted: written again, and the file stays sound.
  ctl.Delete();
  catalogue::EnsureControlRecord(ctl);
  ctl.Get(1);
  EXPECT_EQ(ErrorCode(), 0);
  EXPECT_EQ(int32_t(c.TAPE_NUM), 41);
  EXPECT_EQ(ctl.CheckIntegrity(), std::vector<std::string>{});
  // No recording file in the folder: 0.
  TempDir other_dir("voxstore");
  const std::string other = other_dir.str();
  DataFile ctl2(catalogue::CtlDecl(), c.record(), nullptr, other);
  ctl2.Create();
  ctl2.Open();
  catalogue::EnsureControlRecord(ctl2);
  c.TAPE_NUM = -1;
  ctl2.Get(1);
  EXPECT_EQ(int32_t(c.TAPE_NUM), 0);
}

}  // namespace
}  // namespace vox::store::test
