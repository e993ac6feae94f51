// The crash-sweep driver that the crash tests stand on: it faults every change
// of an operation once, in order, ends with the run the fault no longer
// reaches, puts the files as a power loss leaves them, and refuses a run that
// could not have tested anything.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "fault_env.h"
#include "support/crash_sweep.h"
#include "support/temp_dir.h"

namespace vox::test {
namespace {

constexpr int kWrites = 5;

// An operation of kWrites changes: four bytes at a time into one new file,
// given up at the first error; nothing made durable.
void WriteBlocks(platform::Env& env, const std::string& path) {
  std::unique_ptr<platform::EnvFile> f;
  if (env.Open(path, platform::OpenMode::kCreate, &f) != 0) return;
  for (int i = 0; i < kWrites; ++i)
    if (f->Write(uint64_t(4 * i), "abcd", 4) != 0) return;
}

// The file's size, -1 when there is none.
long SizeOf(const std::string& path) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(path, ec);
  return ec ? -1 : long(n);
}

TEST(SweepDriverTest, FaultsEachChangeInTurnThenRunsTheOperationWhole) {
  TempDir tmp("voxsweep");
  const std::string path = tmp.str() + "/blocks";
  struct Case {
    Fault fault;
    std::function<long(int at, bool hit)> size;  // what the run leaves
  };
  const Case cases[] = {
      // The write at the fault lands in part (two bytes), none after it.
      {{FaultEnv::Mode::kCrash}, [](int at, bool hit) { return hit ? 4L * at + 2 : 4L * kWrites; }},
      {{FaultEnv::Mode::kFail}, [](int at, bool hit) { return hit ? 4L * at : 4L * kWrites; }},
      // Nothing was synced: not even the new file's entry survives.
      {{FaultEnv::Mode::kPowerLoss, FaultEnv::Survivors::kNone}, [](int, bool) { return -1L; }},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<int, bool>> seen;  // each run's change and whether it was reached
    const int runs = SweepFaults("blocks", {c.fault}, [&](FaultRun& r) {
      std::filesystem::remove(path);
      r.Arm();
      WriteBlocks(r.env, path);
      const bool hit = r.Finish();
      seen.push_back({r.at, hit});
      EXPECT_EQ(SizeOf(path), c.size(r.at, hit)) << r.where();
    });
    std::vector<std::pair<int, bool>> want;
    for (int at = 0; at < kWrites; ++at) want.push_back({at, true});
    want.push_back({kWrites, false});
    EXPECT_EQ(seen, want) << int(c.fault.mode);
    EXPECT_EQ(runs, kWrites + 1);
  }
}

TEST(SweepDriverTest, RefusesARunThatCouldNotHaveTestedAnything) {
  TempDir tmp("voxsweep");
  const std::string path = tmp.str() + "/blocks";
  int runs = 0;
  EXPECT_NONFATAL_FAILURE(runs = SweepFaults("unarmed", CrashAndFailure(),
                                             [&](FaultRun& r) {
                                               WriteBlocks(r.env, path);
                                               r.Finish();
                                             }),
                          "never armed the fault");
  EXPECT_EQ(runs, 1);
  EXPECT_NONFATAL_FAILURE(runs = SweepFaults("unfinished", PowerLosses(),
                                             [&](FaultRun& r) {
                                               r.Arm();
                                               WriteBlocks(r.env, path);
                                             }),
                          "never finished");
  EXPECT_EQ(runs, 1);
  EXPECT_NONFATAL_FAILURE(SweepFaults(
                              "short", {Fault{FaultEnv::Mode::kCrash}},
                              [&](FaultRun& r) {
                                r.Arm();
                                WriteBlocks(r.env, path);
                                r.Finish();
                              },
                              kWrites + 1),
                          "fewer changes");
}

}  // namespace
}  // namespace vox::test
