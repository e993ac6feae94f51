// The real program on a pseudo-terminal, started in an empty folder: title
// screen, main menu, help, the menu's keys, and the way out, each screen read
// back through an independent terminal emulator and compared cell by cell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "e2e/program_fixture.h"
#include "platform/terminal_renderer.h"
#include "shell/expected_screens.h"

namespace vox {
namespace {

namespace fs = std::filesystem;
using shelltest::MenuScreen;
using shelltest::TitleScreen;
using test::PtySession;
namespace keys = test::keys;

bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

class ShellE2E : public test::ProgramE2E {
 protected:
  static void ExpectEndedCleanly(PtySession& s) {
    EXPECT_EQ(s.WaitExit(), 0);
    EXPECT_TRUE(SameMode(s.TtyMode(), s.InitialTtyMode()));
    EXPECT_FALSE(s.screen().alternate_screen());
    EXPECT_TRUE(s.screen().cursor().visible);
    EXPECT_TRUE(s.output().ends_with(
        platform::TerminalRenderer::EndSequence(platform::TerminalTraits{})));
  }

};

TEST_F(ShellE2E, FirstStartTitleMenuHelpAndBack) {
  PtySession s(Options());
  ASSERT_TRUE(s.WaitForText("(Press any key to continue)"));
  ASSERT_TRUE(s.WaitStable());
  for (const char* name : {"VOXMERIL.DAT", "VOXMERIL.MEM", "VOXMERIL.K01", "VOXMERIL.K02",
                           "VOXMERIL.K03", "VOX_CTL.DAT"})
    EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  EXPECT_EQ(s.screen().DiffWith(TitleScreen()), "");
  EXPECT_TRUE(s.screen().Cell(25, 30).blink) << "the prompt blinks";
  EXPECT_FALSE(s.screen().cursor().visible);

  // F1 is an ordinary key on the title screen.
  Keys(s, {keys::F(1)});
  EXPECT_EQ(s.screen().DiffWith(MenuScreen(1)), "");
  EXPECT_FALSE(s.screen().cursor().visible);

  // F1 in the menu: its help, then back where it was.
  Keys(s, {"p", keys::F(1)});
  EXPECT_TRUE(s.screen().Contains("MAIN MENU")) << s.screen().Text();
  Keys(s, {keys::kEsc});
  EXPECT_EQ(s.screen().DiffWith(MenuScreen(2)), "");

  s.Send(keys::kEsc);
  ExpectEndedCleanly(s);
}

// Esc, Ctrl+Esc (its fallback Ctrl+X) and F1 in its Esc-digit form all leave
// the title screen for the menu; none of them ends the program.
TEST_F(ShellE2E, AnyKeyLeavesTheTitle) {
  const std::string leave[] = {std::string(keys::kEsc), std::string(keys::kCtrlEsc), "\x1b" "1"};
  for (const auto& k : leave) {
    SCOPED_TRACE(testing::PrintToString(k));
    PtySession s(Options());
    ASSERT_TRUE(s.WaitForText("(Press any key to continue)"));
    ASSERT_TRUE(s.WaitStable());
    s.SendRaw(k);
    ASSERT_TRUE(s.WaitForText("Return to DOS"));
    ASSERT_TRUE(s.WaitStable());
    EXPECT_EQ(s.screen().DiffWith(MenuScreen(1)), "");
    s.Send(keys::kCtrlEsc);
    ExpectEndedCleanly(s);
  }
}

TEST_F(ShellE2E, MenuKeysAndReturnToDos) {
  PtySession s(Options());
  ASSERT_TRUE(s.WaitForText("(Press any key to continue)"));
  Keys(s, {"x"});
  EXPECT_EQ(s.screen().DiffWith(MenuScreen(1)), "");

  Keys(s, {"p", "p", "p", "p"});
  EXPECT_EQ(s.screen().DiffWith(MenuScreen(5)), "") << "p four times";
  Keys(s, {"p"});
  EXPECT_EQ(s.screen().DiffWith(MenuScreen(2)), "") << "a fifth p";
  Keys(s, {keys::kEnd, keys::kDown});
  EXPECT_EQ(s.screen().DiffWith(MenuScreen(1)), "") << "Down on the last item";
  Keys(s, {keys::kDown, keys::kDown, keys::kCtrlEnter});
  EXPECT_EQ(s.screen().DiffWith(MenuScreen(1)), "") << "Ctrl+Enter (Ctrl+J)";

  Keys(s, {keys::kUp});
  s.Send(keys::kEnter);  // "Return to DOS"
  ExpectEndedCleanly(s);
}

// Ctrl+K then a digit is the function key however slowly it is typed: help in
// the menu, where Esc then 1 typed by hand would end the program.
TEST_F(ShellE2E, CtrlKThenADigitTypedByHandIsTheFunctionKey) {
  PtySession s(Options());
  ASSERT_TRUE(s.WaitForText("(Press any key to continue)"));
  Keys(s, {"x", "p"});
  s.SendRaw("\x0b");  // Ctrl+K
  ::usleep(300000);    // far past the Esc timeout
  Keys(s, {"1"});
  EXPECT_TRUE(s.screen().Contains("MAIN MENU")) << s.screen().Text();
  Keys(s, {keys::kEsc});
  EXPECT_EQ(s.screen().DiffWith(MenuScreen(2)), "");
  s.Send(keys::kEsc);
  ExpectEndedCleanly(s);
}

// Another station holds the lock: after a second the last row says so, at
// start-up on the blank screen and in the menu while a list waits; when the
// lock is free the row shows again what it showed before.
TEST_F(ShellE2E, AWaitForTheLockIsSaidOnTheLastRowAndTheRowRestored) {
  {
    PtySession first(Options());  // makes the catalogue
    ASSERT_TRUE(first.WaitForText("(Press any key to continue)"));
    Keys(first, {"x"});
    first.Send(keys::kEsc);
    ASSERT_EQ(first.WaitExit(), 0);
  }
  const int fd = ::open((dir_ / "VOXMERIL.JNL").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto lock = [fd](short type) {
    struct flock lk {};
    lk.l_type = type;
    lk.l_whence = SEEK_SET;
    lk.l_start = off_t(uint64_t{1} << 40);  // the file lock's byte
    lk.l_len = 1;
    return ::fcntl(fd, F_SETLK, &lk);
  };
  const std::string kSaid = "Waiting for another station to finish with the catalogue - Ctrl+Break stops";
  ASSERT_EQ(lock(F_WRLCK), 0);
  PtySession s(Options());
  ASSERT_TRUE(s.WaitForText(kSaid));
  EXPECT_FALSE(s.screen().Contains("(Press any key to continue)"));
  ASSERT_EQ(lock(F_UNLCK), 0);
  ASSERT_TRUE(s.WaitForText("(Press any key to continue)"));
  ASSERT_TRUE(s.WaitStable());
  EXPECT_EQ(s.screen().DiffWith(TitleScreen()), "") << s.screen().Text();

  Keys(s, {"x", "p"});  // Print ALL Recordings
  ASSERT_EQ(lock(F_WRLCK), 0);
  s.Send(keys::kEnter);
  ASSERT_TRUE(s.WaitForText(kSaid));
  ASSERT_EQ(lock(F_UNLCK), 0);
  ::close(fd);
  ::usleep(1200000);  // the wait ends within a second
  ASSERT_TRUE(s.WaitStable());
  EXPECT_EQ(s.screen().DiffWith(MenuScreen(1)), "");  // the menu again, the last row blank
  EXPECT_TRUE(fs::exists(dir_ / "VOXMERIL.PRN"));      // and the list printed
  s.Send(keys::kEsc);
  ExpectEndedCleanly(s);
}

TEST_F(ShellE2E, CtrlBreakInTheMenuThenEscEndsTheProgramRestored) {
  PtySession s(Options());
  ASSERT_TRUE(s.WaitForText("(Press any key to continue)"));
  Keys(s, {"x", keys::kBreak});
  EXPECT_TRUE(s.screen().Contains("Ctrl-Break")) << s.screen().Text();
  Keys(s, {keys::kEnter});
  EXPECT_EQ(s.screen().DiffWith(MenuScreen(1)), "");
  Keys(s, {keys::kBreak});
  s.Send(keys::kEsc);
  EXPECT_TRUE(s.WaitExit().has_value());
  EXPECT_TRUE(SameMode(s.TtyMode(), s.InitialTtyMode()));
  EXPECT_FALSE(s.screen().alternate_screen());
}

// A key file gone: start-up says nothing; the first list to touch the file
// stops the program with the error report, which stays until a key is pressed
// and is repeated on the restored terminal.
TEST_F(ShellE2E, MissingKeyFileStopsAtFirstUseWithTheReport) {
  {
    PtySession s(Options());
    ASSERT_TRUE(s.WaitForText("(Press any key to continue)"));
    Keys(s, {"x"});
    s.Send(keys::kEsc);
    ASSERT_EQ(s.WaitExit(), 0);
  }
  fs::remove(dir_ / "VOXMERIL.K01");

  PtySession s(Options());
  ASSERT_TRUE(s.WaitForText("(Press any key to continue)"));
  ASSERT_TRUE(s.WaitStable());
  EXPECT_EQ(s.screen().DiffWith(TitleScreen()), "") << "no message at start-up";
  Keys(s, {"x"});
  EXPECT_EQ(s.screen().DiffWith(MenuScreen(1)), "");
  Keys(s, {keys::kDown, keys::kEnter});  // Print ALL Recordings
  ASSERT_TRUE(s.WaitForText("ERROR CODE")) << s.screen().Text();
  EXPECT_TRUE(s.screen().Contains("DOS ERROR")) << s.screen().Text();
  ASSERT_FALSE(s.WaitExit(300).has_value()) << "the report waits for a key";
  s.Send("x");
  EXPECT_EQ(s.WaitExit(), 1);
  EXPECT_TRUE(SameMode(s.TtyMode(), s.InitialTtyMode()));
  EXPECT_FALSE(s.screen().alternate_screen());
  EXPECT_TRUE(s.screen().Contains("ERROR CODE")) << "repeated after the restore";
  EXPECT_TRUE(fs::exists(dir_ / "VOXMERIL.DMP"));
}

TEST_F(ShellE2E, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"--help"}, 0, "usage: voxmeril"},
      {{"--version"}, 0, "3.0sw"},
      {{"--bogus"}, 2, "usage: voxmeril"},
      {{"data"}, 2, "usage: voxmeril"},
      {{"--help", "--version"}, 2, "usage: voxmeril"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto o = Options();
    o.args = c.args;
    PtySession s(o);
    EXPECT_EQ(s.WaitExit(), c.status);
    EXPECT_NE(s.output().find(c.says), std::string::npos) << s.output();
    EXPECT_FALSE(fs::exists(dir_ / "VOXMERIL.DAT")) << "no files made for an argument";
  }
}

}  // namespace
}  // namespace vox
