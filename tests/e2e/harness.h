// End-to-end harness: a program on a pseudo-terminal, its output read back
// through libvterm (an independent terminal emulator) into a grid of cells.
//
//   vox::test::PtySession s({.cwd = dir.path()});   // build/voxmeril, 80 x 25
//   ASSERT_TRUE(s.WaitForText("Main Menu"));
//   s.Send(vox::test::keys::kDown);
//   ASSERT_TRUE(s.WaitStable());
//   EXPECT_EQ(s.screen().DiffWith(expected_cells), "");
//   s.Send(vox::test::keys::kEsc);
//   EXPECT_EQ(s.WaitExit(), 0);
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display.h"

struct VTerm;
struct VTermScreen;

namespace vox::test {

// One cell as the emulator shows it.
struct ScreenCell {
  char32_t ch = U' ';   // the first character of the cell; a space when empty
  int fg = -1;          // PC colour 0-15, or -1 (terminal default or not a PC colour)
  int bg = -1;          // PC colour 0-7 (8-15 when set so), or -1
  uint32_t fg_rgb = 0;  // the colours as the emulator resolves them, 0xRRGGBB
  uint32_t bg_rgb = 0;
  bool blink = false;
  bool bold = false;
  bool reverse = false;
};

struct CursorState {
  int row = 1;  // 1-based
  int col = 1;
  bool visible = true;
  int shape = 0;  // 1 block, 2 underline, 3 bar (libvterm's numbers); 0 not set
  bool blinking = false;
};

// How cell colours are compared with the model's attributes.
enum class Compare {
  kColours,     // foreground and background as PC colours, blink
  kLinuxBold,   // the same, bright foregrounds given as bold + 30-37
  kMonochrome,  // NO_COLOR: bold, reverse and blink of the monochrome mapping
};

// A terminal emulator of the given size fed with bytes.
class Emulator {
 public:
  explicit Emulator(int rows = 25, int cols = 80);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void Feed(std::string_view bytes);
  void Resize(int rows, int cols);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  ScreenCell Cell(int row, int col) const;  // 1-based
  std::string Row(int row) const;           // the row's text as UTF-8, trailing spaces kept
  std::string Text() const;                 // every row, each ended by '\n'
  bool Contains(std::string_view utf8) const;
  CursorState cursor() const;
  bool alternate_screen() const { return altscreen_; }
  int bells() const { return bells_; }
  // Bytes the emulator answered (to queries); the session sends them back.
  std::string TakeReplies();

  // "" when the top-left 25 x 80 cells show the model (character through code
  // page 437, colours, blink); else a list of the first differences.
  std::string DiffWith(const platform::Cells& model, Compare how = Compare::kColours) const;

 private:
  static int OnTermProp(int prop, void* val, void* user);

  VTerm* vt_ = nullptr;
  std::string partial_;  // the start of a UTF-8 character whose rest is still to come
  VTermScreen* screen_ = nullptr;
  int rows_, cols_;
  bool cursor_visible_ = true;
  int cursor_shape_ = 0;
  bool cursor_blink_ = false;
  bool altscreen_ = false;
  int bells_ = 0;
  std::string replies_;
  friend struct EmulatorCallbacks;
};

struct SessionOptions {
  std::string program = {};            // default: the build's voxmeril
  std::vector<std::string> args = {};  // after the program name
  std::string cwd = {};                // default: the current folder
  // NAME=value entries laid over a small clean environment (PATH, HOME,
  // LANG=C.UTF-8, TERM=xterm-256color); "NAME" alone removes NAME.
  std::vector<std::string> env = {};
  int rows = 25;
  int cols = 80;
};

// Key bytes as an xterm sends them.
namespace keys {
inline constexpr std::string_view kEnter = "\r";
inline constexpr std::string_view kEsc = "\x1b";  // followed by a pause in Send()
inline constexpr std::string_view kTab = "\t";
inline constexpr std::string_view kShiftTab = "\x1b[Z";
inline constexpr std::string_view kBackspace = "\x7f";
inline constexpr std::string_view kUp = "\x1b[A";
inline constexpr std::string_view kDown = "\x1b[B";
inline constexpr std::string_view kRight = "\x1b[C";
inline constexpr std::string_view kLeft = "\x1b[D";
inline constexpr std::string_view kHome = "\x1b[H";
inline constexpr std::string_view kEnd = "\x1b[F";
inline constexpr std::string_view kIns = "\x1b[2~";
inline constexpr std::string_view kDel = "\x1b[3~";
inline constexpr std::string_view kPgUp = "\x1b[5~";
inline constexpr std::string_view kPgDn = "\x1b[6~";
inline constexpr std::string_view kCtrlPgUp = "\x1b[5;5~";
inline constexpr std::string_view kCtrlPgDn = "\x1b[6;5~";
inline constexpr std::string_view kCtrlEnter = "\n";  // Ctrl+J, the fallback
inline constexpr std::string_view kCtrlEsc = "\x18";  // Ctrl+X, the fallback
inline constexpr std::string_view kBreak = "\x03";    // Ctrl+C
inline constexpr std::string_view kRedraw = "\x0c";   // Ctrl+L
inline constexpr std::string_view kPadStar = "\x1bOj";
inline constexpr std::string_view kPadPlus = "\x1bOk";
inline constexpr std::string_view kPadMinus = "\x1bOm";
std::string F(int n);       // F1..F10
std::string ShiftF(int n);  // Shift+F1..F10
std::string Ctrl(char letter);
std::string Alt(char letter);
}  // namespace keys

class PtySession {
 public:
  explicit PtySession(SessionOptions options = {});
  ~PtySession();  // kills the program if it still runs
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Sends bytes as typed. A lone Esc is followed by a pause longer than the
  // program's Esc timeout so that it is not taken as the start of a sequence.
  void Send(std::string_view bytes);
  // Sends bytes as they are, with no pause.
  void SendRaw(std::string_view bytes);

  // Reads what the program wrote, for up to timeout_ms; false when it has ended.
  bool Pump(int timeout_ms = 0);
  // Waits until the screen contains the text (UTF-8); false on timeout.
  bool WaitForText(std::string_view utf8, int timeout_ms = 5000);
  // Waits until nothing has arrived for quiet_ms; false on timeout.
  bool WaitStable(int quiet_ms = 80, int timeout_ms = 5000);
  // Waits for the program to end: its exit status, or 128 + the signal that
  // ended it; nullopt on timeout.
  std::optional<int> WaitExit(int timeout_ms = 5000);

  void Resize(int rows, int cols);  // the program gets SIGWINCH
  void Kill(int sig);

  const Emulator& screen() const { return emulator_; }
  const std::string& output() const { return output_; }  // every byte the program wrote
  // The terminal's settings as the program left them.
  termios TtyMode() const;
  // The settings the terminal had when the program started.
  const termios& InitialTtyMode() const { return initial_mode_; }
  pid_t pid() const { return pid_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
  Emulator emulator_;
  std::string output_;
  termios initial_mode_{};
};

// The default program: voxmeril in the build folder.
std::string DefaultProgram();

}  // namespace vox::test
