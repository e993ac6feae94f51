// Start-up, the title screen and the main menu, driven through the scripted
// keyboard; every screen is compared cell by cell with the oracle painted from
// the screens' tables.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/files.h"
#include "platform/exit.h"
#include "platform/keys.h"
#include "screen/facility.h"
#include "shell/expected_screens.h"
#include "catalogue/globals.h"
#include "shell/procedures.h"
#include "shell/shell.h"
#include "catalogue/records.h"
#include "store/file.h"
#include "store/hooks.h"
#include "support/fake_console.h"
#include "support/temp_dir.h"

namespace vox {
namespace {

namespace fs = std::filesystem;
using shelltest::BlankScreen;
using shelltest::DiffCells;
using shelltest::MenuScreen;
using shelltest::TitleScreen;
using test::FakeConsole;

std::string ScreenText(const platform::Cells& c) { return test::DumpText(c); }

// A fresh empty folder as the current folder, the help file reachable along
// PATH as it is for the installed program, and a facility on a scripted
// keyboard.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.emplace("voxshell", test::TempDir::Enter::kYes);
    dir_ = tmp_->path();
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ::setenv("PATH", (std::string(VOX_SOURCE_DIR) + "/help:" + old_path_).c_str(), 1);
    ::unsetenv("VOXMERIL_PRINTER");
    saved_hooks_ = store::GetHooks();
    ResetGlobals();
    con_.KeepScreensAtReads(true);
    facility_ = std::make_unique<screen::Facility>(&con_);
    screen::SetFacility(facility_.get());
  }

  void TearDown() override {
    // The program keeps both files open until it ends; a test ends here.
    if (catalogue::AlbFile().is_open()) catalogue::AlbFile().Close();
    if (catalogue::CtlFile().is_open()) catalogue::CtlFile().Close();
    store::GetHooks() = saved_hooks_;
    screen::SetFacility(nullptr);
    facility_.reset();
    ::setenv("PATH", old_path_.c_str(), 1);
    tmp_.reset();
  }

  // The blank screen that start-up leaves, as the menu's starting point.
  void BlankLikeStartUp() {
    f().ColourOverride(7, 0);
    f().Blank(1, 1, 25, 80);
    f().ColourOverrideOff();
    f().SetHelpFile("VOXMERIL.HLP");
  }

  screen::Facility& f() { return *facility_; }
  const platform::Cells& AtRead(size_t i) {
    const auto& reads = con_.screens_at_reads();
    if (i >= reads.size()) {
      ADD_FAILURE() << "only " << reads.size() << " key reads, wanted read " << i;
      static const platform::Cells none{};
      return none;
    }
    return reads[i];
  }

  FakeConsole con_;
  std::unique_ptr<screen::Facility> facility_;
  std::optional<test::TempDir> tmp_;
  fs::path dir_;
  std::string old_path_;
  store::Hooks saved_hooks_;
};

// ---- Start-up and the chain --------------------------------------------------

TEST_F(ShellTest, FirstRunCreatesTheFilesShowsTitleThenMenuAndEndsBlank) {
  con_.Keys({'x', key::kEsc});
  VOXMERIL();

  for (const char* name : {"VOXMERIL.DAT", "VOXMERIL.MEM", "VOXMERIL.K01", "VOXMERIL.K02",
                           "VOXMERIL.K03", "VOX_CTL.DAT"})
    EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  EXPECT_TRUE(catalogue::AlbFile().is_open());
  EXPECT_TRUE(catalogue::CtlFile().is_open());

  ASSERT_EQ(con_.screens_at_reads().size(), 2u);
  EXPECT_EQ(DiffCells(TitleScreen(), AtRead(0)), "") << "title screen";
  EXPECT_EQ(DiffCells(MenuScreen(1), AtRead(1)), "") << "menu";

  // The chain has unwound: every window closed, the blank screen of the start
  // back, the cursor hidden, nothing beeped.
  EXPECT_EQ(f().ScreenDepth(), 0);
  EXPECT_EQ(DiffCells(BlankScreen(), f().cells()), "");
  EXPECT_EQ(f().cursor().shape, platform::CursorShape::Hidden);
  EXPECT_EQ(con_.beeps(), 0);
}

TEST_F(ShellTest, StartUpOpensAnExistingCatalogueWithoutRecreatingIt) {
  con_.Keys({'x', key::kEsc});
  VOXMERIL();
  // A recording stored between two runs must still be there after the second
  // start-up.
  catalogue::AlbFile().Clear();
  ALB.TAPE_NUM = 12;
  ALB.REC_TYPE[0] = 'R';
  std::memcpy(ALB.GROUP_NAME, "Adams", 5);
  catalogue::AlbFile().Add();
  ASSERT_EQ(store::ErrorCode(), 0) << store::ErrorText();
  catalogue::AlbFile().Close();
  catalogue::CtlFile().Close();

  con_.Keys({key::kEnter, key::kCtrlEsc});
  VOXMERIL();
  EXPECT_TRUE(catalogue::AlbFile().is_open());
  EXPECT_TRUE(catalogue::CtlFile().is_open());
  EXPECT_EQ(DiffCells(MenuScreen(1), AtRead(3)), "");
  catalogue::AlbFile().Clear();
  catalogue::AlbFile().Get(1);
  ASSERT_EQ(store::ErrorCode(), 0) << store::ErrorText();
  EXPECT_EQ(ALB.TAPE_NUM, 12);
  EXPECT_EQ(std::string(ALB.GROUP_NAME, 5), "Adams");
}

// Record 1 of the control file is there after start-up: 0 in a new folder,
// and the highest recording number when only the control file went missing.
TEST_F(ShellTest, StartUpMakesSureOfTheControlRecord) {
  con_.Keys({'x', key::kEsc});
  VOXMERIL();
  CTL.TAPE_NUM = -7;
  catalogue::CtlFile().Get(1);
  ASSERT_EQ(store::ErrorCode(), 0) << store::ErrorText();
  EXPECT_EQ(CTL.TAPE_NUM, 0);

  for (int16_t n : {41, 7}) {
    catalogue::AlbFile().Clear();
    ALB.TAPE_NUM = n;
    ALB.REC_TYPE[0] = 'T';
    catalogue::AlbFile().Add();
    ASSERT_EQ(store::ErrorCode(), 0) << store::ErrorText();
  }
  catalogue::AlbFile().Close();
  catalogue::CtlFile().Close();
  fs::remove(dir_ / "VOX_CTL.DAT");

  con_.Keys({'x', key::kEsc});
  VOXMERIL();
  CTL.TAPE_NUM = -7;
  catalogue::CtlFile().Get(1);
  ASSERT_EQ(store::ErrorCode(), 0) << store::ErrorText();
  EXPECT_EQ(CTL.TAPE_NUM, 41);
}

// VOXMERIL.DAT gone while the notes and the rest of its set hold data: start-up
// keeps them aside, says so in a window until a key is pressed, then goes on to
// the title screen with a new, empty catalogue.
TEST_F(ShellTest, StartUpWithoutTheDataFileKeepsItsSetAsideAndSaysSo) {
  con_.Keys({'x', key::kEsc});
  VOXMERIL();
  catalogue::AlbFile().Clear();
  ALB.TAPE_NUM = 3;
  ALB.REC_TYPE[0] = 'R';
  std::memset(ALB.NOTES, 'n', sizeof ALB.NOTES);
  catalogue::AlbFile().Add();
  ASSERT_EQ(store::ErrorCode(), 0) << store::ErrorText();
  catalogue::AlbFile().Close();
  catalogue::CtlFile().Close();
  const auto notes = fs::file_size(dir_ / "VOXMERIL.MEM");
  fs::remove(dir_ / "VOXMERIL.DAT");

  shell::InstallStoreHooks();
  const size_t first = con_.screens_at_reads().size();
  con_.Keys({'x', 'x', key::kEsc});
  VOXMERIL();
  const std::string shown = ScreenText(AtRead(first));
  EXPECT_NE(shown.find("Files Kept Aside"), std::string::npos) << shown;
  EXPECT_NE(shown.find("VOXMERIL.MEM is now VOXMERIL.MEM.kept-1"), std::string::npos) << shown;
  EXPECT_EQ(DiffCells(TitleScreen(), AtRead(first + 1)), "");
  EXPECT_EQ(fs::file_size(dir_ / "VOXMERIL.MEM.kept-1"), notes);
  std::ifstream dump(dir_ / "VOXMERIL.DMP");
  std::string logged((std::istreambuf_iterator<char>(dump)), {});
  EXPECT_NE(logged.find("VOXMERIL.MEM is now VOXMERIL.MEM.kept-1"), std::string::npos);
  catalogue::AlbFile().SetOrder(0);
  EXPECT_TRUE(catalogue::AlbFile().Eof());
}

// Whatever key leaves the title screen, the menu opens on a blank screen and
// waits on item 1; F1 is an ordinary key there (the title has no help name).
TEST_F(ShellTest, AnyKeyLeavesTheTitleForTheMenu) {
  const int keys[] = {key::kEsc, key::kCtrlEsc, key::kF1, key::kEnter, key::kCtrlEnter, 'q',
                      key::F(10), key::kDown};
  for (int k : keys) {
    SCOPED_TRACE(k);
    FakeConsole con;
    con.KeepScreensAtReads(true);
    screen::Facility fac(&con);
    screen::SetFacility(&fac);
    fac.ColourOverride(7, 0);
    fac.Blank();
    fac.ColourOverrideOff();
    fac.SetHelpFile("VOXMERIL.HLP");
    con.Keys({k, key::kEsc});
    INTRO();
    ASSERT_EQ(con.screens_at_reads().size(), 2u);
    EXPECT_EQ(DiffCells(TitleScreen(), con.screens_at_reads()[0]), "");
    EXPECT_EQ(DiffCells(MenuScreen(1), con.screens_at_reads()[1]), "");
    EXPECT_EQ(DiffCells(BlankScreen(), fac.cells()), "");
    EXPECT_EQ(fac.ScreenDepth(), 0);
    EXPECT_EQ(con.beeps(), 0);
    screen::SetFacility(facility_.get());
  }
}

TEST_F(ShellTest, CtrlBreakOnTheTitleShowsTheStopWindowAndEnterGoesOn) {
  BlankLikeStartUp();
  con_.Keys({key::kBreak, key::kEnter, 'x', key::kEsc});
  INTRO();
  const std::string stop = ScreenText(AtRead(1));
  EXPECT_NE(stop.find("Program Stop"), std::string::npos) << stop;
  EXPECT_NE(stop.find("Ctrl-Break"), std::string::npos) << stop;
  EXPECT_EQ(DiffCells(TitleScreen(), AtRead(2)), "") << "title back after the stop window";
  EXPECT_EQ(DiffCells(MenuScreen(1), AtRead(3)), "");
}

// ---- The main menu -------------------------------------------------------------

struct BarCase {
  const char* name;
  std::vector<int> keys;
  int bar;  // item under the bar afterwards
};

// Neighbours of the items: the arrows from each item (Up/Down wrap).
TEST_F(ShellTest, MenuKeysMoveTheBarAsTheTablesSay) {
  const int D = key::kDown, U = key::kUp, L = key::kLeft, R = key::kRight;
  const BarCase cases[] = {
      {"opens on item 1", {}, 1},
      {"p once", {'p'}, 2},
      {"p twice", {'p', 'p'}, 3},
      {"p three times", {'p', 'p', 'p'}, 4},
      {"p four times", {'p', 'p', 'p', 'p'}, 5},
      {"a fifth p back to Print ALL", {'p', 'p', 'p', 'p', 'p'}, 2},
      {"capital P", {'P'}, 2},
      {"r", {'r'}, 6},
      {"e from item 6", {'r', 'e'}, 1},
      {"Up from item 1 wraps", {U}, 6},
      {"Down on Return to DOS wraps and does not choose", {D, D, D, D, D, D}, 1},
      {"End", {key::kEnd}, 6},
      {"Home", {key::kEnd, key::kHome}, 1},
      {"Tab", {key::kTab}, 2},
      {"Shift+Tab wraps", {key::kShiftTab}, 6},
      {"Ctrl+Enter puts the bar back on item 1", {D, D, key::kCtrlEnter}, 1},
      {"1 Left", {L}, 3},          {"1 Right", {R}, 2},
      {"2 Left", {D, L}, 1},       {"2 Right", {D, R}, 6},
      {"3 Left", {D, D, L}, 2},    {"3 Right", {D, D, R}, 2},
      {"4 Left", {U, U, U, L}, 5}, {"4 Right", {U, U, U, R}, 6},
      {"5 Left", {U, U, L}, 3},    {"5 Right", {U, U, R}, 4},
      {"6 Left", {U, L}, 5},       {"6 Right", {U, R}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConsole con;
    con.KeepScreensAtReads(true);
    screen::Facility fac(&con);
    screen::SetFacility(&fac);
    fac.ColourOverride(7, 0);
    fac.Blank();
    fac.ColourOverrideOff();
    for (int k : c.keys) con.Key(k);
    con.Key(key::kEsc);
    MAIN_MENU();
    ASSERT_EQ(con.screens_at_reads().size(), c.keys.size() + 1) << "the menu ended early";
    EXPECT_EQ(DiffCells(MenuScreen(c.bar), con.screens_at_reads().back()), "");
    EXPECT_EQ(con.beeps(), 0);
    EXPECT_EQ(fac.ScreenDepth(), 0);
    screen::SetFacility(facility_.get());
  }
}

TEST_F(ShellTest, MenuEndsOnEscCtrlEscAndReturnToDosOnly) {
  struct EndCase {
    const char* name;
    std::vector<int> keys;
  } cases[] = {
      {"Esc", {key::kEsc}},
      {"Ctrl+Esc", {key::kCtrlEsc}},
      {"Ctrl+Esc after moving", {'p', 'p', key::kCtrlEsc}},
      {"Return to DOS by End", {key::kEnd, key::kEnter}},
      {"Return to DOS by letter", {'r', key::kEnter}},
      {"Return to DOS by Up", {key::kUp, key::kEnter}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConsole con;
    screen::Facility fac(&con);
    screen::SetFacility(&fac);
    fac.ColourOverride(7, 0);
    fac.Blank();
    fac.ColourOverrideOff();
    for (int k : c.keys) con.Key(k);
    MAIN_MENU();  // a menu that went on would run out of keys and throw
    EXPECT_EQ(con.remaining(), 0u);
    EXPECT_EQ(fac.ScreenDepth(), 0);
    EXPECT_EQ(DiffCells(BlankScreen(), fac.cells()), "");
    screen::SetFacility(facility_.get());
  }
}

TEST_F(ShellTest, LettersWithoutAnItemBeepAndLeaveTheBar) {
  BlankLikeStartUp();
  con_.Keys({'p', 'z', '7', 'x', key::kEsc});
  MAIN_MENU();
  EXPECT_EQ(con_.beeps(), 3);
  EXPECT_EQ(DiffCells(MenuScreen(2), AtRead(4)), "");
}

TEST_F(ShellTest, F1InTheMenuShowsItsHelpAndTheMenuGoesOnWhereItWas) {
  BlankLikeStartUp();
  con_.Keys({'p', key::kF1, key::kEsc, 'p', key::kEsc});
  MAIN_MENU();
  const std::string help = ScreenText(AtRead(2));
  EXPECT_NE(help.find("MAIN MENU"), std::string::npos) << help;
  EXPECT_EQ(help.find("not found"), std::string::npos) << help;
  // After the help window the bar is where it was and the next p goes on.
  EXPECT_EQ(DiffCells(MenuScreen(2), AtRead(3)), "");
  EXPECT_EQ(DiffCells(MenuScreen(3), AtRead(4)), "");
}

// Ctrl+F in the menu opens Find (over every recording, the count on row 24);
// Esc leaves it and the menu is as it was, bar on item 1.
TEST_F(ShellTest, CtrlFInTheMenuOpensFindAndEscComesBack) {
  con_.Keys({'x', key::Ctrl('f'), 'z', key::kEsc, key::kEsc});
  VOXMERIL();
  const auto& reads = con_.screens_at_reads();
  ASSERT_EQ(reads.size(), 5u);
  const std::string find = ScreenText(reads[2]);
  EXPECT_NE(find.find("VOXMERIL Find Recordings"), std::string::npos) << find;
  EXPECT_NE(find.find("Nothing found"), std::string::npos) << find;
  EXPECT_EQ(DiffCells(MenuScreen(1), reads[4]), "") << "after Find";
}

// After a chosen procedure returns, the menu is intact with the bar on item 1.
TEST_F(ShellTest, AfterACalledProcedureTheMenuWaitsOnItemOne) {
  // Print ALL (prints to VOXMERIL.PRN here), then the recording list left by
  // Esc in its type chooser, then Esc ends the program.
  con_.Keys({'x', key::kDown, key::kEnter, key::kEnter, key::kEsc, key::kEsc});
  VOXMERIL();
  const auto& reads = con_.screens_at_reads();
  ASSERT_EQ(reads.size(), 6u);
  EXPECT_EQ(DiffCells(MenuScreen(1), reads[3]), "") << "after Print ALL Recordings";
  EXPECT_TRUE(fs::exists(dir_ / "VOXMERIL.PRN"));
  EXPECT_EQ(DiffCells(MenuScreen(1), reads.back()), "") << "after the recording list";
  EXPECT_EQ(DiffCells(BlankScreen(), f().cells()), "");
}

// ---- The help file ----------------------------------------------------------------

std::map<std::string, std::vector<std::string>> ReadHelpFile() {
  std::ifstream in(std::string(VOX_SOURCE_DIR) + "/help/VOXMERIL.HLP");
  std::map<std::string, std::vector<std::string>> pages;
  std::string line, name;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '@') {
      name = line.substr(1);
      pages[name];
    } else if (!name.empty()) {
      pages[name].push_back(line);
    }
  }
  return pages;
}

TEST_F(ShellTest, HelpFileHasEveryScreenWithItsKeysAndTheirFallbacks) {
  auto pages = ReadHelpFile();
  const char* names[] = {"VOXMERIL", "EDAD_HLP", "TYPE_H", "ENT_HLP", "MEMO_H", "GETGRP_H", "GETTYP_H",
                         "FIND_H"};
  EXPECT_EQ(pages.size(), std::size(names));
  // A key that a terminal may not send is always given with its fallback.
  const std::pair<const char*, const char*> fallbacks[] = {
      {"Ctrl+Enter", "Ctrl+J"}, {"Ctrl+Esc", "Ctrl+X"}, {"Ctrl+Break", "Ctrl+C"},
      {"F1", "Ctrl+K then 1"},  {"F5", "Ctrl+K then 5"}};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(pages.count(name));
    const auto& lines = pages[name];
    std::string all;
    for (const auto& l : lines) {
      EXPECT_LE(l.size(), 56u) << l;
      for (unsigned char ch : l) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << l;
      all += l + "\n";
    }
    EXPECT_GE(lines.size(), 10u);
    EXPECT_NE(all.find("F1"), std::string::npos);
    for (const auto& [k, fb] : fallbacks) {
      if (all.find(k) != std::string::npos) {
        EXPECT_NE(all.find(fb), std::string::npos) << k;
      }
    }
  }
}

// Each screen's help name reaches its page through the facility's help window.
TEST_F(ShellTest, EveryHelpNameShowsItsPage) {
  auto pages = ReadHelpFile();
  for (const auto& [name, lines] : pages) {
    SCOPED_TRACE(name);
    FakeConsole con;
    con.KeepScreensAtReads(true);
    screen::Facility fac(&con);
    screen::SetFacility(&fac);
    fac.SetHelpFile("VOXMERIL");
    screen::ScreenDesc desc;
    desc.window.rows = 3;
    desc.window.cols = 10;
    desc.window.row = 1;
    desc.window.col = 1;
    desc.window.help = name;
    fac.OpenScreen(desc);
    con.Keys({key::kF1, key::kEsc, 'x'});
    EXPECT_EQ(fac.WaitKey(), 'x');
    const std::string shown = ScreenText(con.screens_at_reads().at(1));
    EXPECT_NE(shown.find(lines.at(0)), std::string::npos) << shown;
    fac.CloseScreen();
    screen::SetFacility(facility_.get());
  }
}

// ---- The store's callbacks on the screen ------------------------------------------

TEST_F(ShellTest, RecoveryWindowShowsTheFileAndCloses) {
  BlankLikeStartUp();
  shell::InstallStoreHooks();
  const auto before = f().cells();
  store::GetHooks().recovery(true, "VOXMERIL.DAT");
  const std::string shown = ScreenText(con_.cells());
  EXPECT_NE(shown.find("Recovery In Process"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Recovering file VOXMERIL.DAT"), std::string::npos) << shown;
  EXPECT_EQ(f().ScreenDepth(), 1);
  store::GetHooks().recovery(false, "VOXMERIL.DAT");
  EXPECT_EQ(f().ScreenDepth(), 0);
  EXPECT_EQ(DiffCells(before, con_.cells()), "");

  // An end of recovery without its window closes nothing of the caller's.
  f().OpenScreen(shell::MainMenuScreen());
  store::GetHooks().recovery(false, "VOXMERIL.DAT");
  EXPECT_EQ(f().ScreenDepth(), 1);
  f().CloseScreen();
}

TEST_F(ShellTest, FatalReportIsShownUntilAKeyIsPressed) {
  BlankLikeStartUp();
  shell::InstallStoreHooks();
  const std::vector<std::string> report = {"VOXMERIL FILE ERROR", "ERROR FROM GET",
                                           "ERROR CODE: 35 RECORD NOT FOUND",
                                           "DOS ERROR : 5 Input/output error"};
  con_.Keys({'x'});
  store::GetHooks().fatal(report);
  EXPECT_EQ(con_.keys_read(), 1);
  const std::string shown = ScreenText(AtRead(0));
  for (const auto& l : report) EXPECT_NE(shown.find(l), std::string::npos) << l << "\n" << shown;
  EXPECT_EQ(shell::LastFatalReport(), report);
}

TEST_F(ShellTest, WarningIsShownUntilAKeyIsPressedThenTheScreenIsBack) {
  BlankLikeStartUp();
  shell::InstallStoreHooks();
  const auto before = f().cells();
  const std::vector<std::string> lines = {"VOXMERIL.DAT lies in a folder whose file locks",
                                          "cannot reach other machines (sshfs has no file locks)."};
  con_.Keys({'x'});
  store::GetHooks().notice("Warning", lines);
  EXPECT_EQ(con_.keys_read(), 1);
  const std::string shown = ScreenText(AtRead(0));
  for (const auto& l : lines) EXPECT_NE(shown.find(l), std::string::npos) << l << "\n" << shown;
  EXPECT_EQ(f().ScreenDepth(), 0);
  EXPECT_EQ(DiffCells(before, con_.cells()), "");
}

// A wait for the lock: from its first second the last row says so (shown at
// once, no key read); Ctrl+Break then shows the stop window; when the wait is
// over the row is as it was.
TEST_F(ShellTest, AWaitForALockIsSaidOnTheLastRowAndCtrlBreakShowsTheStopWindow) {
  BlankLikeStartUp();
  shell::InstallStoreHooks();
  f().PutText(25, 1, "under the line", 0x1E);
  const auto before = f().cells();
  const std::string said = "Waiting for another station to finish with the catalogue - Ctrl+Break stops";
  auto expect_said = [&](const platform::Cells& c) {
    const std::string row = test::RowBytes(c, 25, 1, 80);
    EXPECT_EQ(row, std::string(2, ' ') + said + std::string(3, ' '));
    for (int col = 1; col <= 80; ++col) EXPECT_EQ(c[platform::CellIndex(25, col)].attr, 0x4F) << col;
    for (int row_no = 1; row_no < 25; ++row_no)
      EXPECT_EQ(test::RowBytes(c, row_no, 1, 80), test::RowBytes(before, row_no, 1, 80)) << row_no;
  };
  store::GetHooks().waiting();
  EXPECT_EQ(con_.keys_read(), 0);
  expect_said(con_.cells());  // presented at once
  store::GetHooks().waiting();  // a second later: the same

  con_.PressBreakWhileWaiting();
  con_.Keys({key::kEnter});
  store::GetHooks().waiting();
  const std::string shown = ScreenText(AtRead(0));
  EXPECT_NE(shown.find("Ctrl-Break"), std::string::npos) << shown;
  expect_said(f().cells());

  store::GetHooks().waited();
  EXPECT_EQ(DiffCells(before, f().cells()), "");
  EXPECT_EQ(DiffCells(before, con_.cells()), "");
  store::GetHooks().waited();  // nothing shown: nothing to put back
  EXPECT_EQ(DiffCells(before, f().cells()), "");

  con_.PressBreakWhileWaiting();
  con_.Keys({key::kEsc});
  EXPECT_THROW(store::GetHooks().waiting(), ProgramExit);
  store::GetHooks().waited();  // as the store's unwinding does
}

}  // namespace
}  // namespace vox
