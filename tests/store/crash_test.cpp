// Crashes, failures and power losses at every change that create, add, put,
// delete and a rebuild of the keys make: afterwards the files pass the integrity
// check and the operation is done entirely or not at all.
#include <sys/wait.h>

#include <csignal>
#include <functional>
#include <optional>
#include <vector>

#include "catalogue/files.h"
#include "fault_env.h"
#include "store_fixture.h"

namespace vox::store::test {
namespace {

struct Snapshot {
  std::map<int16_t, std::string> records;  // number -> artist + notes
  bool operator==(const Snapshot&) const = default;
};

Snapshot ReadWith(DataFile& f, AlbBuffer& b) {
  Snapshot s;
  f.SetOrder(0);
  while (!f.Eof()) {
    f.Next();
    s.records[int16_t(b.TAPE_NUM)] = Trim(b.GROUP_NAME, 30) + "|" + Trim(b.NOTES, 160);
  }
  return s;
}

Snapshot Read(const std::string& dir) {
  AlbBuffer b{};
  DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir);
  f.Open();
  EXPECT_EQ(ErrorCode(), 0);
  return ReadWith(f, b);
}

class CrashTest : public StoreTest {
 protected:
  // A file with records 1..6, record 3 deleted (so the free list is not empty).
  void Seed() {
    AlbBuffer b{};
    auto f = NewAlb(b);
    for (int16_t n = 1; n <= 6; ++n) {
      Fill(b, n, "Artist " + std::to_string(n % 3), "Name", 'R', "notes " + std::to_string(n));
      f->Add();
    }
    f->Get(3);
    f->Delete();
  }

  // Runs op on a file opened through a FaultEnv armed at change `at`; returns
  // whether the fault was reached. *seen: what another station, whose cache was
  // warm before the fault, reads afterwards.
  bool RunFaulted(FaultEnv::Mode mode, int at, const std::function<void(DataFile&, AlbBuffer&)>& op,
                  Snapshot* seen) {
    FaultEnv env;
    AlbBuffer b{}, ob{};
    HookRecorder hooks;
    // Another station, open throughout and with every block cached: its next
    // operation must complete or undo what the faulted one left, before any
    // reopening, rather than read from its cache.
    DataFile other(catalogue::AlbDecl(), ob.record(), ob.NOTES, dir_);
    other.Open();
    ReadWith(other, ob);
    {
      DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir_, &env);
      f.Open();
      EXPECT_EQ(ErrorCode(), 0);
      env.Arm(mode, at);
      try {
        op(f, b);
      } catch (const ProgramExit& e) {
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(mode, FaultEnv::Mode::kFail);
        EXPECT_EQ(hooks.fatal_calls, 1);
      }
    }
    *seen = ReadWith(other, ob);
    auto problems = other.CheckIntegrity();
    EXPECT_TRUE(problems.empty()) << "station after change " << at << ": " << problems[0];
    return env.triggered();
  }

  // The create of a file set in a fresh folder with the fault at each of its
  // changes in turn, until the create completes before it. Afterwards there is
  // either no data file (start-up creates it again; after a power loss, only
  // when the fault was reached) or a sound, empty file set. With a power loss,
  // `keep` says which changes not yet durable survive it.
  void SweepCreate(FaultEnv::Mode mode, std::optional<FaultEnv::Survivors> keep = std::nullopt) {
    for (int at = 0;; ++at) {
      FreshFolder();
      FaultEnv env;
      if (keep) env.TrackDurability();
      AlbBuffer b{};
      HookRecorder hooks;
      env.Arm(mode, at);
      {
        DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir_, &env);
        try {
          f.Create();
        } catch (const ProgramExit&) {
        }
      }
      if (keep) env.PowerLoss(*keep);
      const std::string where =
          "change " + std::to_string(at) +
          (keep ? " survivors " + std::to_string(int(*keep)) : " mode " + std::to_string(int(mode)));
      DataFile g(catalogue::AlbDecl(), b.record(), b.NOTES, dir_);
      g.Open();
      if (ErrorCode() == kFileNotFound) {
        if (keep) {
          EXPECT_TRUE(env.triggered()) << where << ": a completed create was lost";
        }
        g.Create();
        g.Open();
      }
      ASSERT_EQ(ErrorCode(), 0) << where;
      g.Close();
      EXPECT_EQ(CheckIntegrity(catalogue::AlbDecl(), dir_), std::vector<std::string>{}) << where;
      if (!env.triggered()) break;
    }
  }

  void Sweep(const char* what, const std::function<void(DataFile&, AlbBuffer&)>& op, const Snapshot& after) {
    for (auto mode : {FaultEnv::Mode::kCrash, FaultEnv::Mode::kFail}) {
      for (int at = 0;; ++at) {
        FreshFolder();
        Seed();
        Snapshot before = Read(dir_);
        Snapshot seen;
        bool hit = RunFaulted(mode, at, op, &seen);
        std::vector<std::string> problems = CheckIntegrity(catalogue::AlbDecl(), dir_);
        EXPECT_TRUE(problems.empty()) << what << " change " << at << ": " << problems[0];
        Snapshot now = Read(dir_);
        EXPECT_TRUE(seen == now) << what << " change " << at << " mode " << int(mode);
        EXPECT_TRUE(now == before || now == after) << what << " change " << at << " mode " << int(mode);
        if (!hit) {
          EXPECT_TRUE(now == after) << what;
          EXPECT_GT(at, 2) << what;  // the operation made several changes
          break;
        }
      }
    }
  }

  // The machine loses power at change `at` of op (or after op, when it makes
  // fewer changes): every change not made durable by then is lost, or only some
  // of them are. The next start finds sound files holding the state before or
  // after op; after op once op has completed.
  void SweepPowerLoss(const char* what, const std::function<void(DataFile&, AlbBuffer&)>& op,
                      const Snapshot& after, const std::function<void()>& seed = {}) {
    using S = FaultEnv::Survivors;
    for (auto keep : {S::kNone, S::kEvenWithEntries, S::kOddWithoutEntries}) {
      for (int at = 0;; ++at) {
        FreshFolder();
        if (seed) {
          seed();
        } else {
          Seed();
        }
        Snapshot before = Read(dir_);
        FaultEnv env;
        env.TrackDurability();
        AlbBuffer b{};
        HookRecorder hooks;
        {
          DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir_, &env);
          f.Open();
          EXPECT_EQ(ErrorCode(), 0);
          env.Arm(FaultEnv::Mode::kPowerLoss, at);
          try {
            op(f, b);
          } catch (const ProgramExit&) {
          }
        }
        env.PowerLoss(keep);
        std::string where = std::string(what) + " change " + std::to_string(at) + " survivors " +
                            std::to_string(int(keep));
        std::vector<std::string> problems = CheckIntegrity(catalogue::AlbDecl(), dir_);
        EXPECT_TRUE(problems.empty()) << where << ": " << problems[0];
        Snapshot now = Read(dir_);
        EXPECT_TRUE(now == before || now == after) << where;
        if (!env.triggered()) {
          EXPECT_TRUE(now == after) << where;
          break;
        }
      }
    }
  }
};

// Add, put and delete on the seeded file, each with the state it must leave.
struct Change {
  const char* what;
  std::function<void(DataFile&, AlbBuffer&)> op;
  Snapshot after;
};

std::vector<Change> Changes(const Snapshot& base) {
  Snapshot added = base;
  added.records[40] = "Added|new notes";
  Snapshot changed = base;
  changed.records.erase(5);
  changed.records[50] = "Changed|changed notes";
  Snapshot deleted = base;
  deleted.records.erase(2);
  return {
      {"add",
       [](DataFile& f, AlbBuffer& b) {
         Fill(b, 40, "Added", "X", 'T', "new notes");
         f.Add();
       },
       added},
      {"put",
       [](DataFile& f, AlbBuffer& b) {
         f.Get(5);
         Fill(b, 50, "Changed", "Y", 'R', "changed notes");
         f.Put();
       },
       changed},
      {"delete",
       [](DataFile& f, AlbBuffer&) {
         f.Get(2);
         f.Delete();
       },
       deleted},
  };
}

TEST_F(CrashTest, AddPutDeleteAreAllOrNothingAtEveryChange) {
  Seed();
  for (const Change& c : Changes(Read(dir_))) Sweep(c.what, c.op, c.after);
}

TEST_F(CrashTest, AddPutDeleteRebuildSurvivePowerLossAtEveryChange) {
  Seed();
  for (const Change& c : Changes(Read(dir_))) SweepPowerLoss(c.what, c.op, c.after);

  // A rebuild of the keys rewrites the key files in place: the journal's entries
  // of the operations before it must never be replayed over them. A file whose
  // history spans a checkpoint (so that replaying the entries since it does not
  // restore the whole of the old keys) and whose keys span several pages, made
  // once and copied for each run.
  TempDir big_dir("voxstore");
  const std::string big = big_dir.str();
  {
    AlbBuffer b{};
    DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, big);
    f.Create();
    f.Open();
    for (int16_t n = 1; n <= 200; ++n) {
      Fill(b, n, "Artist " + std::to_string(n % 7), "Name " + std::to_string(n), 'R', "notes");
      f.Add();
      if (n % 5 == 0) {
        f.Get(n / 2);
        f.Delete();
      }
    }
  }
  Snapshot many = Read(big);
  auto copy_big = [&] {
    for (const auto& e : std::filesystem::directory_iterator(big))
      std::filesystem::copy_file(e.path(), std::filesystem::path(dir_) / e.path().filename());
  };
  SweepPowerLoss("rebuild", [](DataFile& f, AlbBuffer&) { f.RebuildKeys(); }, many, copy_big);
}

// A station that dies while its open replays the journal, with another station
// working on: the other station never reads the older images that the replay was
// writing, and what it writes afterwards survives a later replay.
TEST_F(CrashTest, DeathDuringTheReplayAtOpenIsCompletedByTheNextOperation) {
  for (int at = 0;; ++at) {
    FreshFolder();
    Seed();
    Snapshot before = Read(dir_);
    AlbBuffer ob{};
    DataFile other(catalogue::AlbDecl(), ob.record(), ob.NOTES, dir_);
    other.Open();
    ReadWith(other, ob);
    FaultEnv env;
    bool hit;
    {
      AlbBuffer b{};
      DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir_, &env);
      env.Arm(FaultEnv::Mode::kCrash, at);
      f.Open();
      hit = env.triggered();
    }
    std::string where = "change " + std::to_string(at);
    EXPECT_TRUE(ReadWith(other, ob) == before) << where;
    auto problems = other.CheckIntegrity();
    EXPECT_TRUE(problems.empty()) << where << ": " << problems[0];
    Fill(ob, 70, "After", "Z", 'R', "after notes");
    other.Add();
    ASSERT_EQ(ErrorCode(), 0) << where;
    Snapshot after = before;
    after.records[70] = "After|after notes";
    other.Close();
    EXPECT_TRUE(Read(dir_) == after) << where;
    problems = CheckIntegrity(catalogue::AlbDecl(), dir_);
    EXPECT_TRUE(problems.empty()) << where << ": " << problems[0];
    if (!hit) {
      EXPECT_GT(at, 2);  // the replay wrote
      break;
    }
  }
}

TEST_F(CrashTest, CreateSurvivesPowerLossAtEveryChange) {
  using S = FaultEnv::Survivors;
  for (auto keep : {S::kNone, S::kEvenWithEntries, S::kOddWithoutEntries})
    ASSERT_NO_FATAL_FAILURE(SweepCreate(FaultEnv::Mode::kPowerLoss, keep));
}

TEST_F(CrashTest, CreateIsAllOrNothing) {
  for (auto mode : {FaultEnv::Mode::kCrash, FaultEnv::Mode::kFail})
    ASSERT_NO_FATAL_FAILURE(SweepCreate(mode));
}

// Real processes killed at random moments while adding, changing and deleting.
TEST_F(CrashTest, KilledWritersLeaveSoundFiles) {
  {
    AlbBuffer b{};
    NewAlb(b);
  }
  std::mt19937 rng(7);
  for (int round = 0; round < 8; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      AlbBuffer b{};
      DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir_);
      f.Open();
      for (int i = 0;; ++i) {
        Fill(b, int16_t(round * 1000 + i), "Kill " + std::to_string(i % 5));
        f.Add();
        if (i % 3 == 2) {
          f.Get(f.Pointer());
          SetText(b.GROUP_NAME, 30, "Changed");
          f.Put();
        }
        if (i % 4 == 3) f.Delete();
      }
    }
    usleep(20000 + rng() % 40000);
    kill(pid, SIGKILL);
    int st;
    waitpid(pid, &st, 0);
    ASSERT_EQ(CheckIntegrity(catalogue::AlbDecl(), dir_), std::vector<std::string>{}) << "round " << round;
  }
}

}  // namespace
}  // namespace vox::store::test
