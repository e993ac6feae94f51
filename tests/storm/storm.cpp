/*
 * Drives the program with a long run of keys, restarting it after each exit until the keys run out
 * or something fails, and reports what happened. StormConsole hands out the keys and looks at the
 * top screen before each one. Its Step and Observe throw Hang or StackLeft, which RunStorm turns
 * into failures; after every restart RunStorm also counts the recordings. Keys builds a weighted
 * random key list from a seed, Shrink reruns storms to cut a failing list down, and Source prints
 * a list as C++ initializer text. RunStorm changes PATH, the printer factory and the store hooks
 * for the run, then puts PATH and the hooks back and clears the factory.
 */
#include "storm/storm.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <random>

#include "catalogue/files.h"
#include "lists/report.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/keys.h"
#include "platform/printer.h"
#include "screen/facility.h"
#include "catalogue/globals.h"
#include "shell/procedures.h"
#include "shell/shell.h"
#include "store/file.h"
#include "store/hooks.h"
#include "support/temp_dir.h"

namespace vox::storm {
namespace {

namespace fs = std::filesystem;

// Thrown by Step once kStepBound steps pass without a key read; it carries the name of the screen
// that was on top.
struct Hang {
  std::string screen;
};
// Thrown by Observe when the menu is on top but more than one window is open.
struct StackLeft {
  std::string what;
};
// Thrown by ReadKey when the key list is used up; RunStorm treats this as the normal end of a
// storm.
struct KeysEnded {};

// What the screen on top is, from its help name and what the user sees; the
// form and the notes editor also by the field being edited.
std::string ScreenName(screen::Facility& f) {
  // Builds the text of one row from the characters in columns 1 to 80 and searches it.
  auto row_has = [&](int row, std::string_view text) {
    std::string s;
    for (int c = 1; c <= 80; ++c) s += static_cast<char>(f.At(row, c).ch);
    return s.find(text) != std::string::npos;
  };
  // These three are found by their drawn text before the top screen's help name is consulted, so
  // they win over whatever screen lies beneath them.
  if (row_has(10, " Program Stop ")) return "stop window";
  for (int r = 1; r <= 25; ++r)
    if (row_has(r, "Waiting for the printer")) return "printer wait";
  if (row_has(11, "Error on Printer")) return "device-error box";
  const screen::ScreenDesc* top = f.TopScreen();
  if (!top) return "none";
  const std::string& help = top->window.help;
  // With no help name, a full 25-row window counts as the title and anything smaller as a message
  // window.
  if (help.empty()) return top->window.rows == 25 ? "title" : "message window";
  if (help == "VOXMERIL") return "menu";
  if (help == "TYPE_H") return "chooser";
  if (help == "EDAD_HLP") return "list";
  if (help == "FIND_H") return "find";
  if (help == "GETGRP_H") return "artist prompt";
  if (help == "GETTYP_H") return "type prompt";
  // The form and the notes editor are told apart by the row and column of the field being edited.
  const screen::Rect a = f.CurrentArea();
  if (help == "ENT_HLP") {
    static const std::map<std::pair<int, int>, std::string> fields = {
        {{11, 35}, "artist"}, {{12, 35}, "recording name"}, {{13, 35}, "order number"},
        {{14, 35}, "year"},   {{15, 35}, "reorder"},        {{15, 41}, "confirm"}};
    // A position missing from the table gives "form: other", a name that RequiredScreens does not
    // list.
    auto it = fields.find({a.row, a.col});
    return "form: " + (it == fields.end() ? std::string("other") : it->second);
  }
  if (help == "MEMO_H") return a.row == 12 && a.col == 61 ? "notes: confirm" : "notes: text";
  return "help window";
}

class StormConsole final : public platform::Console {
 public:
  // The keys are held by reference, so the caller's vector must outlive the console.
  explicit StormConsole(const std::vector<int>& keys) : keys_(keys) {}

  void Present(const platform::Cells&, const platform::Cursor&) override {}
  // Observe runs before the end check, so the screen is noted even when no key is left; resetting
  // steps_ makes the hang bound count only the steps since the last key.
  int ReadKey() override {
    Observe();
    if (next_ >= keys_.size()) throw KeysEnded{};
    steps_ = 0;
    return keys_[next_++];
  }
  // Every other poll finds no key, so that a wait goes on between keys.
  int PollKey(int) override { return (++polls_ % 2) ? key::kNone : ReadKey(); }
  bool BreakPending() override { return false; }
  void Beep() override {}

  // Called through the facility's step hook; the count is cleared only by ReadKey.
  void Step() {
    if (++steps_ > kStepBound) throw Hang{facility_ ? ScreenName(*facility_) : "?"};
  }
  // RunStorm passes nullptr before each facility is destroyed, so that ScreenName never reads a
  // dead facility.
  void Attach(screen::Facility* f) { facility_ = f; }
  size_t next() const { return next_; }
  std::set<std::string>& reached() { return reached_; }
  std::vector<std::string>& screens() { return screens_; }

 private:
  // Before every key: note the screen; with the main menu on top, nothing but
  // the menu may be open.
  void Observe() {
    if (!facility_) return;
    const std::string name = ScreenName(*facility_);
    reached_.insert(name);
    screens_.push_back(name);
    // A depth other than 1 with the menu on top means a window was left open beneath it.
    if (name == "menu" && facility_->ScreenDepth() != 1)
      throw StackLeft{std::to_string(facility_->ScreenDepth()) + " windows open under the menu"};
  }

  const std::vector<int>& keys_;
  size_t next_ = 0;
  long steps_ = 0;
  long polls_ = 0;
  screen::Facility* facility_ = nullptr;
  std::set<std::string> reached_;
  std::vector<std::string> screens_;
};

// The printer of the storm: in memory; of every four lists one prints, one
// cannot open its destination, one fails every write, and one keeps the program
// waiting for three ticks at its first write.
class StormPort final : public platform::PrinterPort {
 public:
  // RunStorm builds one port per list with mode jobs % 4: 0 prints, 1 fails to open with ENOENT, 2
  // fails every write with EIO, 3 waits.
  explicit StormPort(int mode) : mode_(mode) {}
  int Open() override { return mode_ == 1 ? ENOENT : 0; }
  int Write(const char*, size_t n, size_t& done) override {
    done = 0;
    if (mode_ == 2) return EIO;
    // The wait happens only at a port's first write; if KeepWaiting says stop during any of the
    // three ticks, the write ends as cancelled with nothing written.
    if (mode_ == 3 && !waited_) {
      waited_ = true;
      for (int tick = 0; tick < 3; ++tick) {
        if (!KeepWaiting()) {
          WaitOver();
          return ECANCELED;
        }
      }
      WaitOver();
    }
    // A write that goes through reports every byte as done.
    done = n;
    return 0;
  }
  int Close() override { return 0; }
  bool Replays() const override { return false; }

 private:
  int mode_;
  bool waited_ = false;
};

// The storm's folder, the current one while the storm runs.
class Folder {
 public:
  std::string path() const { return dir_.str(); }

 private:
  vox::test::TempDir dir_{"voxstorm", vox::test::TempDir::Enter::kYes};
};

}  // namespace

// Text for a failure in reports; "?" covers any value the switch does not name.
const char* Name(Failure f) {
  switch (f) {
    case Failure::kNone:
      return "none";
    case Failure::kHang:
      return "hang";
    case Failure::kStack:
      return "windows left open under the menu";
    case Failure::kFatal:
      return "fatal file error";
    case Failure::kException:
      return "exception";
    case Failure::kNoKey:
      return "ended without reading a key";
    case Failure::kIntegrity:
      return "integrity check";
  }
  return "?";
}

// Screen names, spelled as ScreenName returns them; "none", "message window", "help window" and
// "form: other" are not among them.
const std::vector<std::string>& RequiredScreens() {
  static const std::vector<std::string> screens = {"title",
                                                   "menu",
                                                   "chooser",
                                                   "list",
                                                   "find",
                                                   "form: artist",
                                                   "form: recording name",
                                                   "form: order number",
                                                   "form: year",
                                                   "form: reorder",
                                                   "form: confirm",
                                                   "notes: text",
                                                   "notes: confirm",
                                                   "artist prompt",
                                                   "type prompt",
                                                   "stop window",
                                                   "device-error box",
                                                   "printer wait"};
  return screens;
}

Outcome RunStorm(const std::vector<int>& keys, Entry entry) {
  Outcome out;
  Folder folder;
  const char* path = std::getenv("PATH");
  // The old PATH is kept so it can be put back, and the source tree's help folder is put in front
  // of it.
  const std::string old_path = path ? path : "";
  ::setenv("PATH", (std::string(VOX_SOURCE_DIR) + "/help:" + old_path).c_str(), 1);
  ::unsetenv("VOXMERIL_PRINTER");
  int jobs = 0;
  // The factory holds a reference to jobs, a local, and is cleared before returning; the first
  // list gets mode 0, the fifth mode 0 again.
  platform::SetPrinterPortFactory([&jobs] { return std::make_unique<StormPort>(jobs++ % 4); });
  const store::Hooks saved_hooks = store::GetHooks();

  StormConsole con(keys);
  std::vector<std::string> fatal;
  // Each pass starts the program afresh with reset globals and reports and a new facility, but
  // keeps the same console, so the keys carry on where the last pass stopped.
  for (;;) {
    // Used after the pass to detect one that read no key.
    const size_t before = con.next();
    ResetGlobals();
    lists::ResetReports();
    screen::Facility facility(&con);
    screen::SetFacility(&facility);
    shell::InstallStoreHooks();
    // The shell's fatal hook is wrapped so that the report is recorded and still shown.
    auto shown = store::GetHooks().fatal;
    store::GetHooks().fatal = [&](const std::vector<std::string>& report) {
      fatal = report;
      shown(report);
    };
    facility.SetStepHook([&con] { con.Step(); });
    con.Attach(&facility);
    bool ended = false;
    try {
      (entry ? entry : &VOXMERIL)();
    } catch (const ProgramExit&) {
    } catch (const KeysEnded&) {
      ended = true;
    } catch (const Hang& h) {
      out.failure = Failure::kHang;
      out.detail = "no key read in " + std::to_string(kStepBound) + " steps on the " + h.screen;
    } catch (const StackLeft& e) {
      out.failure = Failure::kStack;
      out.detail = e.what;
    } catch (const std::exception& e) {
      out.failure = Failure::kException;
      out.detail = e.what();
    }
    // Detached before the facility goes out of scope at the end of the pass.
    con.Attach(nullptr);
    // Walks the file in order 0 to count recordings; a count below the largest seen so far marks
    // the catalogue as having shrunk.
    if (catalogue::AlbFile().is_open() && out.failure == Failure::kNone) {
      int n = 0;
      catalogue::AlbFile().SetOrder(0);
      while (!catalogue::AlbFile().Eof()) {
        catalogue::AlbFile().Next();
        // A read error ends the count, so n counts only records read without error.
        if (store::ErrorCode() != 0) break;
        ++n;
      }
      if (n < out.most_recordings) out.shrank = true;
      out.most_recordings = std::max(out.most_recordings, n);
    }
    if (catalogue::AlbFile().is_open()) catalogue::AlbFile().Close();
    if (catalogue::CtlFile().is_open()) catalogue::CtlFile().Close();
    screen::SetFacility(nullptr);
    // A fatal report is a failure even when the program then exited normally.
    if (out.failure == Failure::kNone && !fatal.empty()) {
      out.failure = Failure::kFatal;
      for (const auto& l : fatal) out.detail += l + "; ";
    }
    // A pass that ended without reading a key would restart forever on the same keys, so it stops
    // the storm.
    if (out.failure == Failure::kNone && !ended && con.next() == before) {
      out.failure = Failure::kNoKey;
    }
    if (out.failure != Failure::kNone || ended) break;
    ++out.restarts;
  }
  out.keys_read = con.next();
  out.reached = std::move(con.reached());
  out.screens = std::move(con.screens());

  // Both files are checked once, after the last pass, and only if nothing failed before.
  if (out.failure == Failure::kNone) {
    for (const auto* decl : {&catalogue::AlbDecl(), &catalogue::CtlDecl()}) {
      for (const auto& p : store::CheckIntegrity(*decl, folder.path())) {
        out.failure = Failure::kIntegrity;
        out.detail += p + "; ";
      }
    }
  }
  // Undone in reverse of the setup, so that a later storm starts from the same state.
  store::GetHooks() = saved_hooks;
  platform::SetPrinterPortFactory(nullptr);
  ::setenv("PATH", old_path.c_str(), 1);
  return out;
}

// Of every 200 draws: 8 give a whole add, 52 a driving key, 30 a menu letter, 70 a printable
// character, 15 a byte from 128 to 255, 23 a special code and 2 a break.
std::vector<int> Keys(uint64_t seed, size_t count) {
  std::mt19937_64 rng(seed);
  // Modulo n, so the result is always below n.
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  // Keys that move between screens, Enter the most.
  static const int kDriving[] = {
      key::kEnter, key::kEnter, key::kEnter, key::kEnter,    key::kEsc,       key::kDown,
      key::kDown,  key::kUp,    key::kIns,   key::kDel,      key::kF5,        key::kCtrlEnter,
      key::kTab,   key::kPgDn,  key::kPgUp,  key::kCtrlPgDn, key::kCtrlPgUp,  key::kHome,
      key::kEnd,   key::kLeft,  key::kRight, key::kCtrlEsc,  key::kBackspace, key::kShiftTab,
      key::kF5,    key::kDel,   key::kIns};
  // Letters that choose on the menu, the chooser, the reorder flag, the box.
  static const char kLetters[] = "EPRTCVrtcvYNIRpb";
  // Every special code of the key table, and the codes a terminal gives to
  // keys the program does not know.
  static const std::vector<int> kSpecial = [] {
    std::vector<int> v;
    for (int k = 256; k <= 288; ++k)
      if (k != 282) v.push_back(k);
    for (int k = 0; k < 26; ++k) v.push_back(key::kCtrlA + k);
    for (int k = 0; k < 26; ++k) v.push_back(key::kAltA + k);
    for (int k = 1; k <= 10; ++k) v.push_back(key::F(k));
    for (int k = 1; k <= 10; ++k) v.push_back(key::ShiftF(k));
    v.push_back(key::kCtrlBackslash);
    v.push_back(key::kUnknown);
    return v;
  }();
  std::vector<int> keys;
  keys.reserve(count);
  while (keys.size() < count) {
    const size_t r = pick(200);
    // Ins, one to six capital letters, then Ctrl+Enter; this can run past count, and the resize
    // below trims it.
    if (r < 8) {
      // An add typed in one go, so that the catalogue grows past a page.
      keys.push_back(key::kIns);
      for (size_t n = 1 + pick(6); n > 0; --n) keys.push_back('A' + static_cast<int>(pick(26)));
      keys.push_back(key::kCtrlEnter);
      continue;
    }
    int k;
    if (r < 60)
      k = kDriving[pick(std::size(kDriving))];
    else if (r < 90)
      k = static_cast<unsigned char>(kLetters[pick(sizeof kLetters - 1)]);
    else if (r < 160)
      k = 32 + static_cast<int>(pick(95));
    else if (r < 175)
      k = 128 + static_cast<int>(pick(128));
    else if (r < 198)
      k = kSpecial[pick(kSpecial.size())];
    else
      k = key::kBreak;
    keys.push_back(k);
  }
  // Trims an add that overshot, so the result always has exactly count keys.
  keys.resize(count);
  return keys;
}

// Tries every cut on full reruns of the storm, so it costs many storms.
std::vector<int> Shrink(const std::vector<int>& keys, Failure failure, Entry entry) {
  auto fails = [&](const std::vector<int>& k) { return RunStorm(k, entry).failure == failure; };
  // Keys after the failure play no part.
  std::vector<int> cur = keys;
  const Outcome first = RunStorm(cur, entry);
  // A failure that does not come back leaves the keys as they were.
  if (first.failure != failure) return cur;
  // Keys after the last one read are dropped, except for an integrity failure, which is found only
  // after all passes; the cut is undone if it loses the failure.
  if (failure != Failure::kIntegrity && first.keys_read < cur.size()) {
    cur.resize(first.keys_read);
    if (!fails(cur)) cur = keys;
  }
  // Remove ever smaller chunks while the failure stays.
  for (size_t chunk = cur.size() / 2; chunk >= 1; chunk /= 2) {
    for (size_t at = 0; at + chunk <= cur.size();) {
      std::vector<int> trial(cur.begin(), cur.begin() + static_cast<long>(at));
      trial.insert(trial.end(), cur.begin() + static_cast<long>(at + chunk), cur.end());
      if (fails(trial))
        cur = std::move(trial);
      else
        at += chunk;
    }
  }
  return cur;
}

// Renders keys as a braced list of C++ expressions that can be pasted into a test.
std::string Source(const std::vector<int>& keys) {
  std::string s = "{";
  for (size_t i = 0; i < keys.size(); ++i) {
    const int k = keys[i];
    std::string name;
    static const std::map<int, const char*> kNames = {{key::kEsc, "key::kEsc"},
                                                      {key::kEnter, "key::kEnter"},
                                                      {key::kBackspace, "key::kBackspace"},
                                                      {key::kTab, "key::kTab"},
                                                      {key::kHome, "key::kHome"},
                                                      {key::kUp, "key::kUp"},
                                                      {key::kPgUp, "key::kPgUp"},
                                                      {key::kLeft, "key::kLeft"},
                                                      {key::kRight, "key::kRight"},
                                                      {key::kEnd, "key::kEnd"},
                                                      {key::kDown, "key::kDown"},
                                                      {key::kPgDn, "key::kPgDn"},
                                                      {key::kIns, "key::kIns"},
                                                      {key::kDel, "key::kDel"},
                                                      {key::kShiftTab, "key::kShiftTab"},
                                                      {key::kCtrlEsc, "key::kCtrlEsc"},
                                                      {key::kCtrlEnter, "key::kCtrlEnter"},
                                                      {key::kCtrlPgUp, "key::kCtrlPgUp"},
                                                      {key::kCtrlPgDn, "key::kCtrlPgDn"},
                                                      {key::kBreak, "key::kBreak"},
                                                      {key::kUnknown, "key::kUnknown"},
                                                      {key::kCtrlBackslash, "key::kCtrlBackslash"}};
    // Named keys first, then the F, Ctrl and Alt ranges; any other code is written as a number.
    if (auto it = kNames.find(k); it != kNames.end())
      name = it->second;
    else if (k >= key::kF1 && k < key::kF1 + 10)
      name = "key::F(" + std::to_string(k - key::kF1 + 1) + ")";
    else if (k >= key::kCtrlA && k < key::kCtrlA + 26)
      name = std::string("key::Ctrl('") + char('a' + k - key::kCtrlA) + "')";
    else if (k >= key::kAltA && k < key::kAltA + 26)
      name = std::string("key::Alt('") + char('a' + k - key::kAltA) + "')";
    else if (k > 32 && k < 127 && k != '\'' && k != '\\')
      name = std::string("'") + char(k) + "'";
    else
      name = std::to_string(k);
    // Every key but the first is preceded by a comma and space.
    s += (i ? ", " : "") + name;
  }
  return s + "}";
}

}  // namespace vox::storm
