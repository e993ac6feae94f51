/*
 * Runs fault sweeps: SweepFaults makes a fresh FaultRun for each fault kind and each change index,
 * hands it to the caller's run, then reads back whether that run armed its FaultEnv, finished, and
 * reached the fault. Each run must follow one order: construct (which turns on durability tracking
 * only for a power loss), Arm, then Finish, which applies the power loss once and caches whether
 * the fault triggered. A kind's sweep ends at the first index the operation completes without
 * reaching, or stops early on a fatal failure, a run that skipped Arm or Finish, or a run that
 * passes kMaxChanges.
 */
#include "support/crash_sweep.h"

#include <gtest/gtest.h>

namespace vox::test {
namespace {

// No operation of the store makes anywhere near this many changes: a sweep
// that gets here is looking at an operation that never completes.
constexpr int kMaxChanges = 10000;

// Gives the fault's wording for where(); a power loss also names its survivor pattern, and a mode
// or pattern outside those listed falls through to "?".
std::string Describe(const Fault& f) {
  switch (f.mode) {
    case FaultEnv::Mode::kCrash:
      return "crash";
    case FaultEnv::Mode::kFail:
      return "failure";
    case FaultEnv::Mode::kPowerLoss:
      switch (f.keep) {
        case FaultEnv::Survivors::kNone:
          return "power loss, nothing unsynced kept";
        case FaultEnv::Survivors::kEvenWithEntries:
          return "power loss, even changes and entries kept";
        case FaultEnv::Survivors::kOddWithoutEntries:
          return "power loss, odd changes kept";
      }
      break;
    case FaultEnv::Mode::kNone:
      return "no fault";
  }
  return "?";
}

}  // namespace

std::vector<Fault> CrashAndFailure() {
  return {{FaultEnv::Mode::kCrash}, {FaultEnv::Mode::kFail}};
}

std::vector<Fault> PowerLosses() {
  using S = FaultEnv::Survivors;
  std::vector<Fault> out;
  for (S keep : {S::kNone, S::kEvenWithEntries, S::kOddWithoutEntries})
    out.push_back({FaultEnv::Mode::kPowerLoss, keep});
  return out;
}

FaultRun::FaultRun(std::string name, Fault fault, int at)
    : fault(fault), at(at), name_(std::move(name)) {
  // Finish can only decide which unsynced changes survive if the environment recorded durability
  // from the start of the run.
  if (fault.mode == FaultEnv::Mode::kPowerLoss) env.TrackDurability();
}

void FaultRun::Arm() {
  env.Arm(fault.mode, at);
  armed_ = true;
}

bool FaultRun::Finish() {
  // A second call returns the cached result and does not apply the power loss again.
  if (!finished_) {
    if (fault.mode == FaultEnv::Mode::kPowerLoss) env.PowerLoss(fault.keep);
    hit_ = env.triggered();
    finished_ = true;
  }
  return hit_;
}

std::string FaultRun::where() const {
  return name_ + ", change " + std::to_string(at) + ", " + Describe(fault);
}

int SweepFaults(const std::string& name, const std::vector<Fault>& faults,
                const std::function<void(FaultRun&)>& run, int min_changes) {
  int runs = 0;
  for (const Fault& fault : faults) {
    // Example: an operation making 3 changes is hit at 0, 1 and 2 and completes at 3, giving 4
    // runs for that fault kind.
    for (int at = 0;; ++at) {
      FaultRun r(name, fault, at);
      run(r);
      ++runs;
      // A fatal failure inside run ends the sweep at once, so later runs do not pile up further
      // failures.
      if (::testing::Test::HasFatalFailure()) return runs;
      if (!r.armed() || !r.finished()) {
        ADD_FAILURE() << r.where() << ": the run "
                      << (r.armed() ? "never finished" : "never armed the fault");
        return runs;
      }
      // The first index the fault does not reach equals the number of changes the operation made,
      // which is why it is compared with min_changes.
      if (!r.hit()) {
        EXPECT_GE(at, min_changes)
            << r.where() << ": the operation made fewer changes than it must";
        break;
      }
      if (at == kMaxChanges) {
        ADD_FAILURE() << r.where() << ": the operation is still changing the files";
        return runs;
      }
    }
  }
  ::testing::Test::RecordProperty(name + " runs", runs);
  return runs;
}

}  // namespace vox::test
