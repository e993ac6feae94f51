// The terminal console on a real pseudo-terminal, through the demo program
// tools/vox_termdemo (a fixed pattern; the bottom row shows each key's code).
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "e2e/harness.h"
#include "platform/keys.h"
#include "platform/terminal_renderer.h"

namespace vox::test {
namespace {

using platform::CellIndex;
using platform::Cells;
using platform::kCols;
using platform::kRows;

// Path of the demo program in the build folder; the tests run it in place of the real program.
std::string Demo() {
  return std::string(VOX_BINARY_DIR) + "/vox_termdemo";
}

// The screen the demo is expected to show: each cell's character and attribute come from its row
// and column, masked to a byte (row 1, column 1 gives character 10 and attribute 0x11), and the
// bottom row holds `bottom` padded with spaces in attribute 0x1E.
Cells Pattern(const std::string& bottom) {
  Cells cells;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c)
      cells[CellIndex(r, c)] = {static_cast<uint8_t>((r * 7 + c * 3) & 0xFF),
                                static_cast<uint8_t>((r * 16 + c) & 0xFF)};
  // This overwrites the bottom row the loop above filled; text longer than kCols is cut off.
  for (int c = 1; c <= kCols; ++c)
    cells[CellIndex(kRows, c)] = {
        static_cast<uint8_t>(c <= static_cast<int>(bottom.size()) ? bottom[c - 1] : ' '), 0x1E};
  return cells;
}

// Only the four flag words and the control characters are compared, not the line speeds, so a mode
// counts as restored when these match.
bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

// Sends the bytes, waits for the screen to settle, and returns the first 12 characters of the
// bottom row, where the demo writes "key=N"; WaitStable's result is not checked, so a screen that
// never settles still yields whatever the row shows.
std::string Key(PtySession& s, std::string_view bytes) {
  s.Send(bytes);
  s.WaitStable(60, 3000);
  return s.screen().Row(kRows).substr(0, 12);
}

TEST(TerminalConsoleE2E, DrawsTheModelAndEchoesKeys) {
  PtySession s({.program = Demo(), .env = {"COLORTERM=truecolor"}});
  ASSERT_TRUE(s.WaitForText("ready"));
  ASSERT_TRUE(s.WaitStable());
  EXPECT_TRUE(s.screen().alternate_screen());
  EXPECT_EQ(s.screen().DiffWith(Pattern("ready")), "");
  EXPECT_EQ(s.screen().cursor().row, kRows);
  // Underline is shape 2 and block is shape 1 in the emulator's cursor state.
  EXPECT_EQ(s.screen().cursor().shape, 2);  // underline

  // Raw bytes and the code the demo must report for them: several sequences can give one code
  // ("\n" and CSI 27;5;13~ are both Ctrl+Enter), and Esc followed by "1" in one write is F1, while
  // a lone Esc is Esc.
  struct {
    std::string_view bytes;
    int code;
  } cases[] = {
      {"\x1b[A", key::kUp},
      {"\x1b[15~", key::kF5},
      {"\xc3\xa9", 0x82},  // é
      {"\x1b", key::kEsc},
      {"\x1b"
       "1",
       key::F(1)},
      {"\x1bOk", key::kPadPlus},
      {"\x03", key::kBreak},
      {"\n", key::kCtrlEnter},
      {"\x1b[27;5;13~", key::kCtrlEnter},
  };
  for (const auto& c : cases) {
    const std::string want = "key=" + std::to_string(c.code);
    // Only the prefix is compared because the row is padded after the number; the failure message
    // gives the byte count since the bytes may be unprintable.
    EXPECT_EQ(Key(s, c.bytes).substr(0, want.size()), want) << "bytes " << c.bytes.size();
  }
  // After all the keys, every other cell must still match the pattern, with only the last code on
  // the bottom row.
  EXPECT_EQ(s.screen().DiffWith(Pattern("key=" + std::to_string(key::kCtrlEnter))), "");

  // Insert mode's block cursor.
  Key(s, "\x1b[2~");
  EXPECT_EQ(s.screen().cursor().shape, 1);
  EXPECT_TRUE(s.screen().cursor().visible);

  // Ctrl+X ends the demo with status 0; the terminal's mode, main screen and cursor must then be
  // as before the start.
  s.Send("\x18");  // Ctrl+X: Ctrl+Esc
  EXPECT_EQ(s.WaitExit(), 0);
  EXPECT_FALSE(s.screen().alternate_screen());
  EXPECT_TRUE(s.screen().cursor().visible);
  EXPECT_TRUE(SameMode(s.TtyMode(), s.InitialTtyMode()));
  EXPECT_TRUE(
      s.output().ends_with(platform::TerminalRenderer::EndSequence(platform::TerminalTraits{})));
}

TEST(TerminalConsoleE2E, RedrawsOnCtrlLAndAfterResize) {
  PtySession s({.program = Demo()});
  ASSERT_TRUE(s.WaitForText("ready"));
  ASSERT_TRUE(s.WaitStable());
  const Cells want = Pattern("ready");
  EXPECT_EQ(s.screen().DiffWith(want), "");

  // Too small: a plain request for a larger window; keys wait.
  s.Resize(20, 60);
  // At 20 x 60 the demo asks for the 80 x 25 size it needs instead of drawing.
  ASSERT_TRUE(s.WaitForText("80 x 25"));
  s.Resize(30, 100);
  ASSERT_TRUE(s.WaitStable());
  s.WaitStable();
  EXPECT_EQ(s.screen().DiffWith(want), "");
  EXPECT_EQ(s.screen().Cell(27, 90).ch, U' ');  // beyond the 80 x 25 screen

  // Ctrl+L writes every cell again, and the result is the same.
  const size_t before = s.output().size();
  s.Send("\x0c");
  ASSERT_TRUE(s.WaitStable());
  // An 80 x 25 screen has 2000 cells, so a full rewrite needs more bytes than that, which tells it
  // apart from an update with nothing changed.
  EXPECT_GT(s.output().size() - before, size_t{2000});
  EXPECT_EQ(s.screen().DiffWith(want), "");
  s.Send("\x18");
  EXPECT_EQ(s.WaitExit(), 0);
}

TEST(TerminalConsoleE2E, RestoredWhenEndedBySignal) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    PtySession s({.program = Demo()});
    ASSERT_TRUE(s.WaitForText("ready"));
    ASSERT_TRUE(s.WaitStable());
    // The mode must differ before the signal, so the check after it shows a real restore.
    EXPECT_FALSE(SameMode(s.TtyMode(), s.InitialTtyMode()));
    s.Kill(sig);
    // Each signal is expected to end the demo with status 128 plus the signal number.
    EXPECT_EQ(s.WaitExit(), 128 + sig) << "signal " << sig;
    EXPECT_TRUE(SameMode(s.TtyMode(), s.InitialTtyMode())) << "signal " << sig;
    EXPECT_TRUE(
        s.output().ends_with(platform::TerminalRenderer::EndSequence(platform::TerminalTraits{})))
        << "signal " << sig;
    EXPECT_FALSE(s.screen().alternate_screen());
  }
}

TEST(TerminalConsoleE2E, BreakPendingKeepsOtherKeysQueued) {
  PtySession s({.program = Demo()});
  ASSERT_TRUE(s.WaitForText("ready"));
  s.Send("w");
  ASSERT_TRUE(s.WaitForText("waiting"));
  // "a" and Ctrl+C are sent in one write while the demo waits after "w".
  s.Send("a\x03");
  // "break=1" is shown, then at once the key typed before Ctrl+C, still queued.
  ASSERT_TRUE(s.WaitForText("key=97"));
  EXPECT_NE(s.output().find("break=1"), std::string::npos);
  // The next key echoes normally, so the pending Ctrl+C gave only one break.
  EXPECT_EQ(Key(s, "z"), "key=122     ");  // and Ctrl+C taken only once
  s.Send("\x18");
  EXPECT_EQ(s.WaitExit(), 0);
}

TEST(TerminalConsoleE2E, CtrlZGivesTheTerminalBackAndRedraws) {
  PtySession s({.program = Demo()});
  ASSERT_TRUE(s.WaitForText("ready"));
  ASSERT_TRUE(s.WaitStable());
  const size_t before = s.output().size();
  // The session here has no job control, so the stop itself is discarded;
  // the terminal is still handed back and taken again around it.
  s.Send("\x1a");
  ASSERT_TRUE(s.WaitStable());
  const std::string after = s.output().substr(before);
  const size_t end = after.find(platform::TerminalRenderer::EndSequence({}));
  ASSERT_NE(end, std::string::npos);
  // The start sequence must come after the end sequence, so the terminal was given back first and
  // taken again after.
  EXPECT_NE(after.find(platform::TerminalRenderer::StartSequence({}), end), std::string::npos);
  EXPECT_EQ(s.screen().DiffWith(Pattern("ready")), "");
  EXPECT_TRUE(s.screen().alternate_screen());
  s.Send("\x18");
  EXPECT_EQ(s.WaitExit(), 0);
}

TEST(TerminalConsoleE2E, BeepRingsTheBell) {
  PtySession s({.program = Demo()});
  ASSERT_TRUE(s.WaitForText("ready"));
  Key(s, "b");
  // Exactly one bell is counted for the single "b".
  EXPECT_EQ(s.screen().bells(), 1);
  s.Send("\x18");
  EXPECT_EQ(s.WaitExit(), 0);
}

}  // namespace
}  // namespace vox::test
