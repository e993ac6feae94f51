// Crashes, failures and power losses at every change that create, add, put,
// delete and a rebuild of the keys make: afterwards the files pass the integrity
// check and the operation is done entirely or not at all.
#include <sys/wait.h>

#include <csignal>
#include <functional>
#include <vector>

#include "catalogue/files.h"
#include "fault_env.h"
#include "store_fixture.h"
#include "support/crash_sweep.h"

namespace vox::store::test {
namespace {

using vox::test::CrashAndFailure;
using vox::test::Fault;
using vox::test::FaultRun;
using vox::test::PowerLosses;
using vox::test::SweepFaults;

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
    SeedWith(*f, b);
  }
  void DeathDuringTheReplayAtOpen(bool network);

  void SeedWith(DataFile& seeder, AlbBuffer& b) {
    DataFile* f = &seeder;
    for (int16_t n = 1; n <= 6; ++n) {
      Fill(b, n, "Artist " + std::to_string(n % 3), "Name", 'R', "notes " + std::to_string(n));
      f->Add();
    }
    f->Get(3);
    f->Delete();
  }

  // Runs op on a file opened through the run's file layer, the fault armed once
  // the file is open. *seen: what another station, whose cache was warm before
  // the fault, reads afterwards.
  void RunFaulted(FaultRun& r, const std::function<void(DataFile&, AlbBuffer&)>& op,
                  Snapshot* seen) {
    AlbBuffer b{}, ob{};
    HookRecorder hooks;
    // Another station, open throughout and with every block cached: its next
    // operation must complete or undo what the faulted one left, before any
    // reopening, rather than read from its cache.
    DataFile other(catalogue::AlbDecl(), ob.record(), ob.NOTES, dir_);
    other.Open();
    ReadWith(other, ob);
    {
      DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir_, &r.env);
      f.Open();
      EXPECT_EQ(ErrorCode(), 0);
      r.Arm();
      try {
        op(f, b);
      } catch (const ProgramExit& e) {
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(r.fault.mode, FaultEnv::Mode::kFail);
        EXPECT_EQ(hooks.fatal_calls, 1);
      }
    }
    r.Finish();
    *seen = ReadWith(other, ob);
    auto problems = other.CheckIntegrity();
    EXPECT_TRUE(problems.empty()) << "station after " << r.where() << ": " << problems[0];
  }

  // The create of a file set in a fresh folder with each fault at each of its
  // changes in turn, until the create completes before it. Afterwards there is
  // either no data file (start-up creates it again; after a power loss, only
  // when the fault was reached) or a sound, empty file set.
  void SweepCreate(const std::vector<Fault>& faults) {
    SweepFaults("create", faults, [&](FaultRun& r) {
      FreshFolder();
      AlbBuffer b{};
      HookRecorder hooks;
      r.Arm();
      {
        DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir_, &r.env);
        try {
          f.Create();
        } catch (const ProgramExit&) {
        }
      }
      const bool hit = r.Finish();
      DataFile g(catalogue::AlbDecl(), b.record(), b.NOTES, dir_);
      g.Open();
      if (ErrorCode() == kFileNotFound) {
        if (r.fault.mode == FaultEnv::Mode::kPowerLoss) {
          EXPECT_TRUE(hit) << r.where() << ": a completed create was lost";
        }
        g.Create();
        g.Open();
      }
      ASSERT_EQ(ErrorCode(), 0) << r.where();
      g.Close();
      EXPECT_EQ(CheckIntegrity(catalogue::AlbDecl(), dir_), std::vector<std::string>{})
          << r.where();
    });
  }

  // A crash or a failure at each change of op on the seeded file: the files
  // are sound and hold the state before op or `after`; `after` once op has
  // completed; the warm station reads the same as a fresh one.
  void SweepAllOrNothing(const char* what, const std::function<void(DataFile&, AlbBuffer&)>& op,
                         const Snapshot& after) {
    SweepFaults(
        what, CrashAndFailure(),
        [&](FaultRun& r) {
          FreshFolder();
          Seed();
          const Snapshot before = Read(dir_);
          Snapshot seen;
          RunFaulted(r, op, &seen);
          std::vector<std::string> problems = CheckIntegrity(catalogue::AlbDecl(), dir_);
          EXPECT_TRUE(problems.empty()) << r.where() << ": " << problems[0];
          const Snapshot now = Read(dir_);
          EXPECT_TRUE(seen == now) << r.where();
          EXPECT_TRUE(now == before || now == after) << r.where();
          if (!r.hit()) {
            EXPECT_TRUE(now == after) << r.where();
          }
        },
        /*min_changes=*/3);  // the operation made several changes
  }

  // The machine loses power at change `at` of op (or after op, when it makes
  // fewer changes): every change not made durable by then is lost, or only some
  // of them are. The next start finds sound files holding the state before or
  // after op; after op once op has completed.
  void SweepPowerLoss(const char* what, const std::function<void(DataFile&, AlbBuffer&)>& op,
                      const Snapshot& after, const std::function<void()>& seed = {}) {
    SweepFaults(what, PowerLosses(), [&](FaultRun& r) {
      FreshFolder();
      if (seed) {
        seed();
      } else {
        Seed();
      }
      const Snapshot before = Read(dir_);
      AlbBuffer b{};
      HookRecorder hooks;
      {
        DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir_, &r.env);
        f.Open();
        EXPECT_EQ(ErrorCode(), 0);
        r.Arm();
        try {
          op(f, b);
        } catch (const ProgramExit&) {
        }
      }
      const bool hit = r.Finish();
      std::vector<std::string> problems = CheckIntegrity(catalogue::AlbDecl(), dir_);
      EXPECT_TRUE(problems.empty()) << r.where() << ": " << problems[0];
      const Snapshot now = Read(dir_);
      EXPECT_TRUE(now == before || now == after) << r.where();
      if (!hit) {
        EXPECT_TRUE(now == after) << r.where();
      }
    });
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
  for (const Change& c : Changes(Read(dir_))) SweepAllOrNothing(c.what, c.op, c.after);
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
void CrashTest::DeathDuringTheReplayAtOpen(bool network) {
  SweepFaults(
      network ? "replay and checkpoint at open (network)" : "replay at open", {Fault{FaultEnv::Mode::kCrash}},
      [&](FaultRun& r) {
        FreshFolder();
        // The other station opens before the changes: its open has nothing to
        // replay, and the journal keeps them for the open that crashes.
        AlbBuffer sb{}, ob{};
        auto seeder = NewAlb(sb);
        DataFile other(catalogue::AlbDecl(), ob.record(), ob.NOTES, dir_);
        other.Open();
        SeedWith(*seeder, sb);
        const Snapshot before = ReadWith(other, ob);
        {
          AlbBuffer b{};
          DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir_, &r.env);
          r.env.SetSharedPageCache(!network);
          r.Arm();
          f.Open();
        }
        r.Finish();
        EXPECT_TRUE(ReadWith(other, ob) == before) << r.where();
        auto problems = other.CheckIntegrity();
        EXPECT_TRUE(problems.empty()) << r.where() << ": " << problems[0];
        Fill(ob, 70, "After", "Z", 'R', "after notes");
        other.Add();
        ASSERT_EQ(ErrorCode(), 0) << r.where();
        Snapshot after = before;
        after.records[70] = "After|after notes";
        other.Close();
        EXPECT_TRUE(Read(dir_) == after) << r.where();
        problems = CheckIntegrity(catalogue::AlbDecl(), dir_);
        EXPECT_TRUE(problems.empty()) << r.where() << ": " << problems[0];
      },
      /*min_changes=*/3);  // the replay wrote
}

TEST_F(CrashTest, DeathDuringTheReplayAtOpenIsCompletedByTheNextOperation) { DeathDuringTheReplayAtOpen(false); }

// On a network folder the open's replay ends in a checkpoint and a new header:
// a death anywhere in it leaves the same.
TEST_F(CrashTest, DeathDuringTheReplayAndCheckpointAtOpenOnANetworkFolder) { DeathDuringTheReplayAtOpen(true); }

TEST_F(CrashTest, CreateSurvivesPowerLossAtEveryChange) { SweepCreate(PowerLosses()); }

TEST_F(CrashTest, CreateIsAllOrNothing) { SweepCreate(CrashAndFailure()); }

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
