// The crash-sweep driver: runs an operation again and again with a fault at
// each of its changes to the files in turn (the first change, the second, ...)
// until a run completes before reaching the fault, once for each kind of fault
// asked for. The run's own checks follow each run, so every point at which a
// station may die, fail or lose power is tried and judged.
//
//   SweepFaults("add", CrashAndFailure(), [&](FaultRun& r) {
//     FreshFolder();                          // the same start for every run
//     {
//       DataFile f(decl, rec, notes, dir, &r.env);
//       f.Open();
//       r.Arm();                              // changes count from here
//       f.Add();
//     }
//     const bool hit = r.Finish();            // after a power loss: what survives
//     EXPECT_... << r.where();                // the files as the next station finds them
//   });
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "store/fault_env.h"

namespace vox::test {

using store::test::FaultEnv;

// A kind of fault: a crash, a failed change, or a power loss after which the
// changes not yet durable are lost, or only those that `keep` says.
struct Fault {
  FaultEnv::Mode mode = FaultEnv::Mode::kCrash;
  FaultEnv::Survivors keep = FaultEnv::Survivors::kNone;  // a power loss only
};

// The process dies at the change, then the change fails with an error.
std::vector<Fault> CrashAndFailure();
// A power loss at the change, with each of the survivor patterns in turn.
std::vector<Fault> PowerLosses();

// One run of a sweep: the fault, the change it is armed at, and the file
// layer to give the operation.
class FaultRun {
 public:
  FaultRun(std::string name, Fault fault, int at);
  FaultRun(const FaultRun&) = delete;
  FaultRun& operator=(const FaultRun&) = delete;

  FaultEnv env;  // fresh for each run; it tracks durability for a power loss
  const Fault fault;
  const int at;

  // Arms the fault: the changes are counted from here.
  void Arm();
  // The faulted station is gone (its files closed): after a power loss, puts
  // the files as the machine finds them. Returns whether the fault was reached;
  // a run that does not reach it made every change it had to make.
  bool Finish();
  // The sweep, the change and the fault, for messages: "add, change 3, crash".
  std::string where() const;

  bool armed() const { return armed_; }
  bool finished() const { return finished_; }
  bool hit() const { return hit_; }

 private:
  std::string name_;
  bool armed_ = false, finished_ = false, hit_ = false;
};

// Calls run with the fault at change 0, 1, 2, ... for each kind of fault in
// turn, until a run does not reach it. Every run must arm its fault and
// finish; the operation must make at least `min_changes` changes. Stops at a
// fatal failure, and at an operation that never completes. Returns the number
// of runs (each fault's complete run included), also recorded as the test
// property "<name> runs".
int SweepFaults(const std::string& name, const std::vector<Fault>& faults,
                const std::function<void(FaultRun&)>& run, int min_changes = 0);

}  // namespace vox::test
