/*
 * Runs a program on a pseudo-terminal and reads its screen back through libvterm. PtySession forks
 * the program onto the terminal's slave side and writes keys to the master side. Pump reads the
 * program's output into output_, feeds it to the Emulator, and writes any answers the emulator
 * produced straight back to the program. The Emulator keeps cursor properties, bells and replies
 * through libvterm callbacks and answers 1-based cell, row and text queries. The Wait helpers loop
 * over Pump until a deadline; Pump also reaps the child and records its status, which ends those
 * loops.
 */
#include "e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>

#include "platform/cp437.h"
#include "platform/terminal_renderer.h"

#ifndef VOX_BINARY_DIR
// Used by DefaultProgram when the build does not define VOX_BINARY_DIR.
#define VOX_BINARY_DIR "build"
#endif

namespace vox::test {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped to 0 once the deadline has passed, so the result can go straight to poll as a timeout.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A colour as a PC colour number, or -1.
int PcColourOf(const VTermColor& c) {
  // Default colours give -1, so a cell left at the terminal defaults never equals a PC colour.
  if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
  // For indices 0-15, bits 0-2 are the ANSI colour and bit 3 is brightness. For example, idx 9
  // searches for the pc with PcToAnsi(pc) == 1 and returns pc | 8. Indices 16 and above are not PC
  // colours.
  if (VTERM_COLOR_IS_INDEXED(&c)) {
    const int idx = c.indexed.idx;
    if (idx >= 16) return -1;
    for (int pc = 0; pc < 8; ++pc)
      if (platform::PcToAnsi(pc) == (idx & 7)) return pc | (idx & 8);
    return -1;
  }
  // A direct colour matches only when it is exactly one of the 16 PC palette entries.
  const uint32_t rgb = (uint32_t(c.rgb.red) << 16) | (uint32_t(c.rgb.green) << 8) | c.rgb.blue;
  for (int pc = 0; pc < 16; ++pc)
    if (platform::PcColorRgb(pc) == rgb) return pc;
  return -1;
}

uint32_t RgbOf(VTermScreen* screen, VTermColor c) {
  // Indexed and default colours are resolved through the screen's palette, so the result is always
  // 0xRRGGBB.
  if (!VTERM_COLOR_IS_RGB(&c)) vterm_screen_convert_color_to_rgb(screen, &c);
  return (uint32_t(c.rgb.red) << 16) | (uint32_t(c.rgb.green) << 8) | c.rgb.blue;
}

std::string Utf8(char32_t c) {
  std::string s;
  platform::AppendUtf8(s, c);
  return s;
}

}  // namespace

// A friend of Emulator; libvterm calls these functions with the Emulator as the user pointer.
struct EmulatorCallbacks {
  static int SetTermProp(VTermProp prop, VTermValue* val, void* user) {
    auto* e = static_cast<Emulator*>(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE:
        e->cursor_visible_ = val->boolean;
        break;
      case VTERM_PROP_CURSORSHAPE:
        e->cursor_shape_ = val->number;
        break;
      case VTERM_PROP_CURSORBLINK:
        e->cursor_blink_ = val->boolean;
        break;
      case VTERM_PROP_ALTSCREEN:
        e->altscreen_ = val->boolean;
        break;
      default:
        break;
    }
    // Returning 1 reports the property as handled; properties not listed are ignored.
    return 1;
  }
  static int Bell(void* user) {
    ++static_cast<Emulator*>(user)->bells_;
    return 1;
  }
  // Bytes libvterm sends towards the host, such as answers to queries; they are held until
  // TakeReplies.
  static void Output(const char* s, size_t len, void* user) {
    static_cast<Emulator*>(user)->replies_.append(s, len);
  }
};

namespace {
// Only the property and bell callbacks are set, because the screen keeps its own cells.
const VTermScreenCallbacks kScreenCallbacks = {
    nullptr, nullptr, nullptr, EmulatorCallbacks::SetTermProp, EmulatorCallbacks::Bell,
    nullptr, nullptr, nullptr};
}  // namespace

// The callbacks are installed before the reset, so properties set during the reset reach the
// fields.
Emulator::Emulator(int rows, int cols) : rows_(rows), cols_(cols) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, EmulatorCallbacks::Output, this);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  vterm_screen_reset(screen_, 1);
}

Emulator::~Emulator() {
  vterm_free(vt_);
}

// A read from the terminal may end inside a UTF-8 character; libvterm would
// show each part as a character of its own, so the start waits for the rest.
void Emulator::Feed(std::string_view bytes) {
  // Any bytes held back by the previous call go in front of the new ones.
  std::string data = std::move(partial_);
  partial_.clear();
  data.append(bytes);
  size_t keep = 0;
  // Looks at most 3 bytes back for the lead byte. For example, data ending E2 82: back 1 is a
  // continuation byte, back 2 is E2 with len 3 > 2, so keep is 2 and both bytes wait. A complete
  // last character or ASCII keeps 0.
  for (size_t back = 1; back <= 3 && back <= data.size(); ++back) {
    const auto b = static_cast<unsigned char>(data[data.size() - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (len > back) keep = back;
    break;
  }
  partial_ = data.substr(data.size() - keep);
  data.resize(data.size() - keep);
  if (!data.empty()) vterm_input_write(vt_, data.data(), data.size());
  // The damage is flushed so that the screen is up to date before any query.
  vterm_screen_flush_damage(screen_);
}

// Changes only the emulator; PtySession::Resize also tells the kernel.
void Emulator::Resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
}

// Swapping empties replies_, so each reply is handed out once.
std::string Emulator::TakeReplies() {
  std::string r;
  r.swap(replies_);
  return r;
}

// Converts to libvterm's 0-based position. An out-of-range cell yields the default ScreenCell.
// Only the first character is kept.
ScreenCell Emulator::Cell(int row, int col) const {
  ScreenCell out;
  VTermScreenCell cell{};
  VTermPos pos{row - 1, col - 1};
  if (!vterm_screen_get_cell(screen_, pos, &cell)) return out;
  // An empty cell has no character, so it reads as a space.
  out.ch = cell.chars[0] ? cell.chars[0] : U' ';
  out.fg = PcColourOf(cell.fg);
  out.bg = PcColourOf(cell.bg);
  out.fg_rgb = RgbOf(screen_, cell.fg);
  out.bg_rgb = RgbOf(screen_, cell.bg);
  out.blink = cell.attrs.blink;
  out.bold = cell.attrs.bold;
  out.reverse = cell.attrs.reverse;
  return out;
}

// Covers all cols_ columns, so a row is never trimmed.
std::string Emulator::Row(int row) const {
  std::string s;
  for (int c = 1; c <= cols_; ++c) platform::AppendUtf8(s, Cell(row, c).ch);
  return s;
}

std::string Emulator::Text() const {
  std::string s;
  for (int r = 1; r <= rows_; ++r) s += Row(r) + "\n";
  return s;
}

// Searches row by row, so text that wraps onto the next row is not found.
bool Emulator::Contains(std::string_view utf8) const {
  for (int r = 1; r <= rows_; ++r)
    if (Row(r).find(utf8) != std::string::npos) return true;
  return false;
}

CursorState Emulator::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  // Position is turned back to 1-based. Visibility, shape and blink come from the property
  // callback.
  return {pos.row + 1, pos.col + 1, cursor_visible_, cursor_shape_, cursor_blink_};
}

// Always compares platform::kRows x kCols cells from the top left, whatever the emulator's size.
std::string Emulator::DiffWith(const platform::Cells& model, Compare how) const {
  std::ostringstream out;
  int shown = 0, total = 0;
  for (int r = 1; r <= platform::kRows; ++r) {
    for (int c = 1; c <= platform::kCols; ++c) {
      const platform::Cell want = model[platform::CellIndex(r, c)];
      const ScreenCell got = Cell(r, c);
      const char32_t want_ch = platform::Cp437ToUnicode(want.ch);
      bool same = got.ch == want_ch;
      const platform::MonoStyle mono = platform::MonoStyleOf(want.attr);
      // Attribute byte: bits 0-3 are the foreground, bits 4-6 the background, bit 7 blink. For
      // example, 0x9E gives fg 14, bg 1 and blink.
      const int want_fg = want.attr & 15, want_bg = (want.attr >> 4) & 7;
      const bool want_blink = want.attr & 0x80;
      int fg = got.fg;
      // Monochrome ignores colours and checks only bold, reverse and blink against MonoStyleOf.
      if (how == Compare::kMonochrome) {
        same =
            same && got.bold == mono.bold && got.reverse == mono.reverse && got.blink == mono.blink;
      } else {
        // Under kLinuxBold, bold with fg 0-7 counts as bright, so fg 3 plus bold compares as 11.
        // Otherwise bold is a mismatch, as reverse always is here.
        if (how == Compare::kLinuxBold && fg >= 0 && fg < 8 && got.bold) fg |= 8;
        const bool bold_ok = how == Compare::kLinuxBold || !got.bold;
        same = same && fg == want_fg && got.bg == want_bg && got.blink == want_blink &&
               !got.reverse && bold_ok;
      }
      if (same) continue;
      // Only the first 8 differences are described, but every difference is counted.
      if (shown++ < 8) {
        out << "row " << r << " col " << c << ": want '" << Utf8(want_ch) << "' ";
        if (how == Compare::kMonochrome) {
          out << "bold " << mono.bold << " reverse " << mono.reverse << " blink " << mono.blink;
        } else {
          out << "fg " << want_fg << " bg " << want_bg << " blink " << want_blink;
        }
        out << ", got '" << Utf8(got.ch) << "' fg " << fg << " bg " << got.bg << " blink "
            << got.blink << " bold " << got.bold << " reverse " << got.reverse << "\n";
      }
      ++total;
    }
  }
  if (total > 8) out << "... " << total << " cells differ\n";
  return out.str();
}

namespace keys {
// F1-F4 are SS3 forms and F5-F10 are CSI numbers with 16 skipped. n = 11 wraps back to F1.
std::string F(int n) {
  static const char* const seq[] = {"\x1bOP",   "\x1bOQ",   "\x1bOR",   "\x1bOS",   "\x1b[15~",
                                    "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~"};
  return seq[(n - 1) % 10];
}
// The same keys with parameter 2, xterm's Shift modifier.
std::string ShiftF(int n) {
  static const char* const seq[] = {"\x1b[1;2P",  "\x1b[1;2Q",  "\x1b[1;2R",  "\x1b[1;2S",
                                    "\x1b[15;2~", "\x1b[17;2~", "\x1b[18;2~", "\x1b[19;2~",
                                    "\x1b[20;2~", "\x1b[21;2~"};
  return seq[(n - 1) % 10];
}
std::string Ctrl(char letter) {
  // OR with 0x20 lowercases the letter, so 'C' and 'c' both give 0x03.
  return std::string(1, static_cast<char>((letter | 0x20) - 'a' + 1));
}
std::string Alt(char letter) {
  return std::string("\x1b") + letter;
}
}  // namespace keys

std::string DefaultProgram() {
  return std::string(VOX_BINARY_DIR) + "/voxmeril";
}

PtySession::PtySession(SessionOptions options) : emulator_(options.rows, options.cols) {
  if (options.program.empty()) options.program = DefaultProgram();

  // Defaults first, then options.env on top; the map keeps one value per name, and the last entry
  // for a name wins.
  std::map<std::string, std::string> env;
  const char* path = std::getenv("PATH");
  const char* home = std::getenv("HOME");
  env["PATH"] = path ? path : "/usr/local/bin:/usr/bin:/bin";
  env["HOME"] = home ? home : "/tmp";
  env["LANG"] = "C.UTF-8";
  env["TERM"] = "xterm-256color";
  for (const std::string& e : options.env) {
    const size_t eq = e.find('=');
    if (eq == std::string::npos) {
      env.erase(e);
    } else {
      env[e.substr(0, eq)] = e.substr(eq + 1);
    }
  }
  // These strings own the bytes that envp and argv point at, so they must live until execve.
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings = {options.program};
  arg_strings.insert(arg_strings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
    throw std::runtime_error("cannot open a pseudo-terminal");
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  // The size is set before the fork, so the program sees the requested size from its first moment.
  // initial_mode_ is read before the program can change it.
  const std::string slave_name = ::ptsname(master_);
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(options.rows);
  ws.ws_col = static_cast<unsigned short>(options.cols);
  ::ioctl(master_, TIOCSWINSZ, &ws);
  ::tcgetattr(master_, &initial_mode_);
  // Our own copy of the other side keeps the terminal from hanging up while
  // the program starts and after it ends, so reads never fail half-way.
  slave_ = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("cannot fork");
  if (pid_ == 0) {
    // The child drops the signal mask and handlers inherited from the test process, so the program
    // gets default SIGINT, SIGWINCH and others.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGPIPE, SIGWINCH})
      ::signal(sig, SIG_DFL);
    ::setsid();
    // After setsid, opening the slave without O_NOCTTY and using TIOCSCTTY make it the program's
    // controlling terminal. Exit codes 126 (setup) and 127 (exec) show in WaitExit.
    const int slave = ::open(slave_name.c_str(), O_RDWR);
    if (slave < 0) ::_exit(126);
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    if (slave > 2) ::close(slave);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // The parent makes the master non-blocking, so reads and writes never stall; SendRaw handles
  // EAGAIN.
  const int flags = ::fcntl(master_, F_GETFL);
  ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
}

PtySession::~PtySession() {
  // Kills and reaps a program not yet reaped, so no zombie is left.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

// Loops over partial writes. EAGAIN means the terminal's input is full. Pumping meanwhile drains
// the program's output, so the program can go on reading. Any other error drops the rest.
void PtySession::SendRaw(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t w = ::write(master_, bytes.data(), bytes.size());
    if (w > 0) {
      bytes.remove_prefix(static_cast<size_t>(w));
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && errno == EAGAIN) {
      Pump(5);  // let the program read while we wait
    } else {
      return;
    }
  }
}

void PtySession::Send(std::string_view bytes) {
  SendRaw(bytes);
  // A trailing Esc must outlast the program's Esc timeout to count as the Esc key.
  if (!bytes.empty() && bytes.back() == '\x1b') {
    // Pumps rather than sleeps, so output keeps being read during the pause.
    const auto until = Clock::now() + std::chrono::milliseconds(150);
    while (MsLeft(until) > 0) Pump(MsLeft(until));
  }
}

bool PtySession::Pump(int timeout_ms) {
  bool first = true;
  while (true) {
    pollfd pfd{master_, POLLIN, 0};
    // The first poll waits up to timeout_ms, later ones not at all, so Pump returns at the first
    // moment nothing is ready.
    const int n = ::poll(&pfd, 1, first ? timeout_ms : 0);
    first = false;
    if (n <= 0 || !(pfd.revents & POLLIN)) break;
    char buf[4096];
    const ssize_t r = ::read(master_, buf, sizeof buf);
    if (r <= 0) break;
    output_.append(buf, static_cast<size_t>(r));
    emulator_.Feed(std::string_view(buf, static_cast<size_t>(r)));
    // Replies go back at once, so a program waiting on a query is answered.
    const std::string replies = emulator_.TakeReplies();
    if (!replies.empty()) SendRaw(replies);
  }
  if (!status_) {
    int st = 0;
    // The status is the exit code, or 128 plus the signal; once set, Pump returns false.
    if (::waitpid(pid_, &st, WNOHANG) == pid_)
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  return !status_;
}

bool PtySession::WaitForText(std::string_view utf8, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    if (emulator_.Contains(utf8)) return true;
    if (MsLeft(deadline) <= 0) return false;
    // Polls in 20 ms slices. After the program has ended, a final Pump(0) takes the remaining
    // output before the last check.
    if (!Pump(std::min(20, MsLeft(deadline)))) {
      Pump(0);
      return emulator_.Contains(utf8);
    }
  }
}

bool PtySession::WaitStable(int quiet_ms, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (MsLeft(deadline) > 0) {
    const size_t before = output_.size();
    const bool running = Pump(std::min(quiet_ms, MsLeft(deadline)));
    // For example, with quiet_ms 80, Pump may return after a short quiet gap; pumping then goes on
    // for a full 80 ms, and any new byte restarts the outer loop.
    if (output_.size() == before) {
      // Pump returns at the first quiet moment; make sure the whole interval was quiet.
      const auto quiet_until = Clock::now() + std::chrono::milliseconds(quiet_ms);
      bool still = true;
      while (still && MsLeft(quiet_until) > 0) {
        Pump(MsLeft(quiet_until));
        still = output_.size() == before;
      }
      if (still) return true;
    }
    // Once the program has ended, the result is true only if the last Pump brought nothing.
    if (!running) return output_.size() == before;
  }
  return false;
}

// Polls in 10 ms slices; after exit, at most 100 further rounds drain what is buffered.
std::optional<int> PtySession::WaitExit(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!status_ && MsLeft(deadline) > 0) Pump(std::min(10, MsLeft(deadline)));
  if (status_) {
    // Take what is still buffered.
    for (int i = 0; i < 100; ++i) {
      const size_t before = output_.size();
      Pump(0);
      if (output_.size() == before) break;
    }
  }
  return status_;
}

void PtySession::Resize(int rows, int cols) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  // The emulator is resized before the kernel sends SIGWINCH, so the redraw lands on the new size.
  emulator_.Resize(rows, cols);
  ::ioctl(master_, TIOCSWINSZ, &ws);
}

void PtySession::Kill(int sig) {
  // Does nothing once the program has been reaped, so no other process with that pid is ever
  // signalled.
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

// Read through the master, which shares the terminal's settings with the slave.
termios PtySession::TtyMode() const {
  termios t{};
  ::tcgetattr(master_, &t);
  return t;
}

}  // namespace vox::test
