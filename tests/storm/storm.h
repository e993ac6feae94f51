// The key storm: the whole program (start-up, title, menu, list, form, notes,
// the printed lists with their prompts) on a scripted keyboard, fed long
// seeded random key sequences on a catalogue that grows and shrinks as it goes.
// After every key the program must be back waiting for the next key within a
// bounded number of steps of the screen facility; a loop that runs on without
// reading a key is reported at once as a hang with the keys that led to it.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace vox::storm {

enum class Failure {
  kNone,
  kHang,       // more than kStepBound steps without reading a key
  kStack,      // the main menu on top with other windows still open
  kFatal,      // a fatal file error report
  kException,  // an exception other than the program's own way out
  kNoKey,      // the program ended without reading a single key
  kIntegrity,  // the store's integrity check failed at the end
};

// Steps of the screen facility allowed between two key reads. A key sets off a
// handful (each field an input step passes, each window opened, each beep).
inline constexpr long kStepBound = 2000;

struct Outcome {
  Failure failure = Failure::kNone;
  std::string detail;
  size_t keys_read = 0;           // keys read before the failure (or in all)
  int restarts = 0;               // how often the program ended and was started again
  std::set<std::string> reached;  // screens on which a key was read
  // The screen at each key read, in order; the last is where the program
  // waited when the keys ran out.
  std::vector<std::string> screens;
  int most_recordings = 0;  // the largest catalogue at the end of a run of the program
  bool shrank = false;      // a run of the program ended with fewer recordings than before
};

// The procedure the storm starts: the program's start-up unless a test gives
// another.
using Entry = void (*)();

// Runs the program on 'keys' in a fresh empty folder, starting it again each
// time it ends, until the keys run out or something fails.
Outcome RunStorm(const std::vector<int>& keys, Entry entry = nullptr);

// A seeded random key sequence weighted to reach every screen.
std::vector<int> Keys(uint64_t seed, size_t count);

// A shorter sequence that fails in the same way as 'keys' does.
std::vector<int> Shrink(const std::vector<int>& keys, Failure failure, Entry entry = nullptr);

// The keys as C++ source, ready to paste into the regression table.
std::string Source(const std::vector<int>& keys);

const char* Name(Failure f);

// The screens the storm must reach.
const std::vector<std::string>& RequiredScreens();

}  // namespace vox::storm
