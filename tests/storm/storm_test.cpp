// The key storm over the whole program, and the sequences it has found, kept
// as regression cases.
#include "storm/storm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/keys.h"
#include "screen/facility.h"

namespace vox::storm {
namespace {

// A failing run is shrunk to a short sequence and printed for the table below.
void Report(const std::vector<int>& keys, const Outcome& o, const std::string& what) {
  const std::vector<int> shrunk = Shrink(keys, o.failure);
  ADD_FAILURE() << what << ": " << Name(o.failure) << " after " << o.keys_read
                << " keys: " << o.detail << "\n  shrunk to " << shrunk.size() << " keys ("
                << Name(RunStorm(shrunk).failure) << "):\n  " << Source(shrunk);
}

size_t EnvNumber(const char* name, size_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// A few seeds in every test run; VOX_STORM_SEEDS=n runs n seeds (from
// VOX_STORM_FIRST, default 1), VOX_STORM_KEYS sets the keys per seed.
TEST(KeyStorm, EveryKeyOnEveryScreenLeavesTheProgramWaitingForTheNext) {
  const size_t seeds = EnvNumber("VOX_STORM_SEEDS", 3);
  const size_t first = EnvNumber("VOX_STORM_FIRST", 1);
  const size_t count = EnvNumber("VOX_STORM_KEYS", 4000);
  std::set<std::string> reached;
  size_t total = 0;
  int restarts = 0, most = 0;
  bool shrank = false;
  for (size_t seed = first; seed < first + seeds; ++seed) {
    const std::vector<int> keys = Keys(seed, count);
    const Outcome o = RunStorm(keys);
    total += o.keys_read;
    restarts += o.restarts;
    most = std::max(most, o.most_recordings);
    shrank = shrank || o.shrank;
    reached.insert(o.reached.begin(), o.reached.end());
    if (o.failure != Failure::kNone) Report(keys, o, "seed " + std::to_string(seed));
  }
  std::string seen;
  for (const auto& s : reached) seen += s + ", ";
  std::printf(
      "storm: %zu keys over %zu seeds, %d restarts, up to %d recordings%s; screens "
      "reached: %s\n",
      total, seeds, restarts, most, shrank ? ", deleted too" : "", seen.c_str());
  EXPECT_GT(most, 0) << "the catalogue never grew";
  EXPECT_TRUE(shrank) << "the catalogue never shrank";
  for (const auto& s : RequiredScreens())
    EXPECT_TRUE(reached.count(s)) << "the storm never reached the " << s;
}

// Sequences the storm found, shrunk; each must now run to its end.
struct Found {
  const char* what;
  std::vector<int> keys;
};

const Found kFound[] = {
    {"Ctrl+Enter in the type chooser", {'T', key::kEnter, key::kCtrlEnter}},
    {"Ctrl+Enter completing the add form that an empty list opens",
     {'q', key::kLeft, key::kEnter, key::kShiftTab, key::kShiftTab, key::kEnter, key::kEnter, 'A',
      key::kDel, key::kEnter, key::kCtrlEnter}},
};

TEST(KeyStorm, FoundSequencesRunToTheirEnd) {
  for (const Found& f : kFound) {
    const Outcome o = RunStorm(f.keys);
    EXPECT_EQ(o.failure, Failure::kNone) << f.what << ": " << Name(o.failure) << " " << o.detail;
    EXPECT_EQ(o.keys_read, f.keys.size()) << f.what;
  }
}

// Ctrl+Enter and Ctrl+Esc on every screen and every field stop of the whole
// program: where the program then waits. Each row starts from an empty folder;
// 'to' are the keys that reach the screen, whose name is checked first.
std::vector<int> Cat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(KeyStorm, CtrlEnterAndCtrlEscOnEveryScreen) {
  using namespace key;
  // Two recordings of type R, then back on the list.
  const std::vector<int> list = {'x', kEnter, kEnter, 'A', kCtrlEnter, kIns, 'B', kCtrlEnter};
  const std::vector<int> form = Cat({list, {kIns}});
  // The storm's printer prints the first list and cannot open the second.
  const std::vector<int> prints = {'x', kDown, kEnter};
  struct Row {
    const char* screen;
    std::vector<int> to;
    const char* after_ctrl_enter;
    const char* after_ctrl_esc;
  } rows[] = {
      {"title", {}, "menu", "menu"},
      {"menu", {'x'}, "menu", "title"},  // Ctrl+Esc ends the program; it starts again
      {"chooser", {'x', kEnter}, "form: artist", "menu"},
      {"list", list, "list", "menu"},
      {"form: artist", form, "list", "list"},
      {"form: recording name", Cat({form, {kEnter}}), "list", "list"},
      {"form: order number", Cat({form, {kEnter, kEnter}}), "list", "list"},
      {"form: year", Cat({form, {kEnter, kEnter, kEnter}}), "list", "list"},
      {"form: reorder", Cat({form, {kEnter, kEnter, kEnter, kEnter}}), "list", "list"},
      {"form: confirm", Cat({list, {kDel}}), "list", "list"},
      {"notes: text", Cat({list, {kEnter, kF5}}), "form: artist", "form: artist"},
      {"notes: confirm", Cat({list, {kDel, kF5}}), "list", "form: confirm"},
      {"artist prompt", {'x', kDown, kDown, kDown, kEnter}, "menu", "menu"},
      {"type prompt", {'x', kDown, kDown, kDown, kDown, kEnter}, "menu", "menu"},
      {"stop window", {'x', kBreak}, "menu", "title"},
      {"device-error box", Cat({prints, {kDown, kEnter}}), "device-error box", "device-error box"},
  };
  for (const Row& r : rows) {
    for (int k : {kCtrlEnter, kCtrlEsc}) {
      const std::vector<int> keys = Cat({r.to, {k}});
      const Outcome o = RunStorm(keys);
      const std::string what =
          std::string(r.screen) + (k == kCtrlEnter ? ", Ctrl+Enter" : ", Ctrl+Esc");
      ASSERT_EQ(o.failure, Failure::kNone) << what << ": " << o.detail;
      ASSERT_EQ(o.screens.size(), keys.size() + 1) << what;
      EXPECT_EQ(o.screens[r.to.size()], r.screen) << what;
      EXPECT_EQ(o.screens.back(), k == kCtrlEnter ? r.after_ctrl_enter : r.after_ctrl_esc) << what;
    }
  }
}

// The storm's own alarm: a loop that runs on without reading a key is caught
// at once as a hang, and shrinking finds the one key that sets it off.
void SpinsOnH() {
  auto& f = screen::SF();
  for (;;) {
    if (f.WaitKey() == 'h') {
      for (;;) f.Beep();
    }
  }
}

TEST(KeyStorm, ALoopThatReadsNoKeyIsCaughtAndShrunkToItsKey) {
  std::vector<int> keys = Keys(7, 300);
  for (int& k : keys)
    if (k == 'h') k = 'g';
  keys[200] = 'h';
  const Outcome o = RunStorm(keys, &SpinsOnH);
  EXPECT_EQ(o.failure, Failure::kHang);
  EXPECT_EQ(o.keys_read, 201u);
  EXPECT_EQ(Shrink(keys, o.failure, &SpinsOnH), std::vector<int>{'h'});
}

}  // namespace
}  // namespace vox::storm
