/*
 * Puts the terminal into raw mode on the alternate screen and keeps it restorable from signal
 * handlers, atexit and the destructor through the global g_term snapshot and the g_active flag.
 * The constructor captures the settings and escape sequences, installs the handlers, then enters;
 * Restore undoes both. Bytes read by ReadAvailable go into the KeyDecoder, and TakeDecodedKeys
 * moves its codes into keys_, where ReadKey, PollKey and NextQueuedKey consume redraw and suspend
 * events and drop keys while the window is too small. Signal handlers only set flags and write a
 * byte to the g_wake pipe, so a blocked poll returns and the next pass calls CheckSize.
 */
#include "platform/terminal_console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/keys.h"

namespace vox::platform {
namespace {

// What the signal handlers need, kept where they can reach it safely.
struct SavedTerminal {
  int fd = -1;
  termios original{};
  termios raw{};
  // Fixed arrays rather than strings, so the handlers never touch the heap; CopySequence cuts a
  // longer sequence at 160 bytes.
  char end[160] = {};
  size_t end_len = 0;
  char start[160] = {};
  size_t start_len = 0;
};
SavedTerminal g_term;
volatile sig_atomic_t g_active = 0;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_resumed = 0;
// Self-pipe whose read end is polled beside the terminal; both ends stay -1 if pipe2 fails, and
// then Wake does nothing and poll watches the terminal alone.
int g_wake[2] = {-1, -1};

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV,
                                 SIGABRT, SIGBUS, SIGFPE, SIGILL};
// Indexed in step with kFatalSignals, so Restore can put back each previous action.
struct sigaction g_old_fatal[std::size(kFatalSignals)];
struct sigaction g_old_winch, g_old_tstp;
bool g_atexit_registered = false;

// Retries on EINTR and waits up to 100 ms for room on EAGAIN; a zero-byte write or any other error
// drops the rest.
void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && errno == EAGAIN) {
      pollfd pfd{fd, POLLOUT, 0};
      ::poll(&pfd, 1, 100);
    } else {
      return;  // the terminal is gone
    }
  }
}

// The pipe is non-blocking, so a full pipe makes this write fail instead of stalling a handler; a
// byte already waiting wakes poll anyway.
void Wake() {
  if (g_wake[1] >= 0) {
    char c = 0;
    [[maybe_unused]] ssize_t r = ::write(g_wake[1], &c, 1);
  }
}

// Async-signal-safe: only write() and tcsetattr().
void RestoreSaved() {
  // Clearing g_active first makes this idempotent: after the destructor has restored, the atexit
  // call or a late signal does nothing.
  if (!g_active) return;
  g_active = 0;
  WriteAll(g_term.fd, g_term.end, g_term.end_len);
  ::tcsetattr(g_term.fd, TCSADRAIN, &g_term.original);
}

void EnterSaved() {
  ::tcsetattr(g_term.fd, TCSADRAIN, &g_term.raw);
  WriteAll(g_term.fd, g_term.start, g_term.start_len);
  g_active = 1;
}

void OnFatalSignal(int sig) {
  const int saved_errno = errno;
  // errno is saved because RestoreSaved can change it.
  RestoreSaved();
  // The handler was installed with SA_RESETHAND: raising the signal again
  // ends the process the way the signal would have.
  ::raise(sig);
  errno = saved_errno;
}

void OnWindowChange(int) {
  const int saved_errno = errno;
  g_resized = 1;
  Wake();
  errno = saved_errno;
}

// Ctrl+Z (as a key) or a stop signal: give the terminal back, stop, and take
// it again when continued.
void OnStop(int) {
  const int saved_errno = errno;
  // Read before RestoreSaved clears the flag, so only a terminal that was taken is taken again.
  const bool was_active = g_active;
  RestoreSaved();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  struct sigaction mine {};
  ::sigaction(SIGTSTP, &dfl, &mine);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(SIGTSTP);  // stops here until continued
  ::sigaction(SIGTSTP, &mine, nullptr);
  if (was_active) {
    EnterSaved();
    // g_resumed makes the next ReadKey or PollKey call CheckSize, which redraws what the shell
    // left on the screen.
    g_resumed = 1;
    Wake();
  }
  errno = saved_errno;
}

void RestoreAtExit() {
  RestoreSaved();
}

// Copies at most cap bytes and adds no terminator; len records the length.
void CopySequence(const std::string& s, char* dst, size_t cap, size_t& len) {
  len = std::min(s.size(), cap);
  std::memcpy(dst, s.data(), len);
}

// Invalid or negative values fall back to 50 ms: "abc" and "-5" give 50, "20000" is capped at
// 10000, "" and unset give 50.
int EscDelayFromEnvironment() {
  const char* v = std::getenv("ESCDELAY");
  if (!v || !*v) return 50;
  char* end = nullptr;
  long ms = std::strtol(v, &end, 10);
  if (*end != '\0' || ms < 0) return 50;
  return static_cast<int>(std::min(ms, 10000L));
}

// Resets the rendition, homes and clears the screen, and hides the cursor before the message.
constexpr const char* kTooSmall =
    "\x1b[0m\x1b[H\x1b[2J\x1b[?25l"
    "VOXMERIL needs a window\r\nof at least 80 x 25.\r\nPlease make it larger.";

}  // namespace

TerminalConsole::TerminalConsole()
    : renderer_(TraitsFromEnvironment(std::getenv("TERM"), std::getenv("COLORTERM"),
                                      std::getenv("NO_COLOR"))) {
  // g_term and the handlers are process-wide, so a second console while one is active is refused.
  if (g_active) throw std::runtime_error("the terminal is already in use");
  fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  own_fd_ = fd_ >= 0;
  if (fd_ < 0) {
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
      throw std::runtime_error("not running on a terminal");
    fd_ = STDIN_FILENO;  // stdin and stdout are the same terminal
  }
  if (::tcgetattr(fd_, &g_term.original) != 0) {
    if (own_fd_) ::close(fd_);
    throw std::runtime_error("cannot read the terminal's settings");
  }
  esc_delay_ms_ = EscDelayFromEnvironment();
  const TerminalTraits& t = renderer_.traits();
  decoder_ = KeyDecoder({.linux_console = t.linux_console,
                         .rxvt = t.rxvt,
                         .erase_is_ctrl_h = g_term.original.c_cc[VERASE] == 0x08});

  g_term.fd = fd_;
  g_term.raw = g_term.original;
  ::cfmakeraw(&g_term.raw);
  // read returns once one byte is there; all waiting and timeouts are left to poll.
  g_term.raw.c_cc[VMIN] = 1;
  g_term.raw.c_cc[VTIME] = 0;
  CopySequence(TerminalRenderer::StartSequence(t), g_term.start, sizeof g_term.start,
               g_term.start_len);
  CopySequence(TerminalRenderer::EndSequence(t), g_term.end, sizeof g_term.end, g_term.end_len);

  // The pipe is made once and kept for later consoles.
  if (g_wake[0] < 0 && ::pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0) g_wake[0] = g_wake[1] = -1;

  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnFatalSignal;
  sa.sa_flags = SA_RESETHAND;
  for (size_t i = 0; i < std::size(kFatalSignals); ++i)
    ::sigaction(kFatalSignals[i], &sa, &g_old_fatal[i]);
  // The resize and stop handlers use SA_RESTART so interrupted system calls resume; only the fatal
  // ones reset themselves.
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = OnWindowChange;
  ::sigaction(SIGWINCH, &sa, &g_old_winch);
  sa.sa_handler = OnStop;
  ::sigaction(SIGTSTP, &sa, &g_old_tstp);
  // atexit registrations cannot be removed, so this happens once per process.
  if (!g_atexit_registered) {
    std::atexit(RestoreAtExit);
    g_atexit_registered = true;
  }

  // Entering first means the size message or the redraw lands on the alternate screen.
  EnterSaved();
  CheckSize();
}

TerminalConsole::~TerminalConsole() {
  Restore();
  if (own_fd_) ::close(fd_);
}

void TerminalConsole::Restore() {
  if (restored_) return;
  // restored_ also makes Write do nothing from here on.
  restored_ = true;
  RestoreSaved();
  for (size_t i = 0; i < std::size(kFatalSignals); ++i)
    ::sigaction(kFatalSignals[i], &g_old_fatal[i], nullptr);
  ::sigaction(SIGWINCH, &g_old_winch, nullptr);
  ::sigaction(SIGTSTP, &g_old_tstp, nullptr);
}

void TerminalConsole::Write(const std::string& bytes) {
  if (restored_ || bytes.empty()) return;
  WriteAll(fd_, bytes.data(), bytes.size());
}

void TerminalConsole::CheckSize() {
  winsize ws{};
  bool small = false;
  // If the size cannot be read or is reported as zero, the window is taken as large enough.
  if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
    small = ws.ws_row < kRows || ws.ws_col < kCols;
  too_small_ = small;
  if (too_small_) {
    // The message overwrites the screen, so the renderer must repaint fully once the window is
    // large enough.
    renderer_.Invalidate();
    Write(kTooSmall);
  } else {
    RedrawAll();
  }
}

void TerminalConsole::RedrawAll() {
  renderer_.Invalidate();
  // Invalidation still happens with no model, so the first Present draws the whole screen.
  if (too_small_ || !have_model_) return;
  out_.clear();
  renderer_.Render(model_, cursor_, out_);
  Write(out_);
}

void TerminalConsole::Present(const Cells& cells, const Cursor& cursor) {
  // The model is kept so a resize or resume can repaint without the caller.
  model_ = cells;
  cursor_ = cursor;
  have_model_ = true;
  if (too_small_) return;
  out_.clear();
  renderer_.Render(cells, cursor, out_);
  Write(out_);
}

bool TerminalConsole::HandleEvent(int key) {
  if (key == decoded::kRedraw) {
    RedrawAll();
    return true;
  }
  if (key == decoded::kSuspend) {
    ::raise(SIGTSTP);  // OnStop gives the terminal back and takes it again
    return true;
  }
  return false;
}

bool TerminalConsole::ReadAvailable(int timeout_ms) {
  pollfd pfds[2] = {{fd_, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
  const int n = ::poll(pfds, g_wake[0] >= 0 ? 2 : 1, timeout_ms);
  // EINTR is treated as a live terminal; the caller simply loops.
  if (n < 0) return errno == EINTR;
  if (n == 0) {
    // On timeout a pending partial sequence is flushed, so a lone Esc becomes a key of its own.
    if (timeout_ms > 0 || decoder_.HasPartial()) decoder_.Flush();
    return true;
  }
  if (g_wake[0] >= 0 && (pfds[1].revents & POLLIN)) {
    char drain[64];
    // The pipe is non-blocking, so draining stops once it is empty.
    while (::read(g_wake[0], drain, sizeof drain) > 0) {
    }
  }
  if (pfds[0].revents & POLLIN) {
    char buf[512];
    const ssize_t r = ::read(fd_, buf, sizeof buf);
    if (r > 0) {
      decoder_.Feed(std::string_view(buf, static_cast<size_t>(r)));
    } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
      return false;
    }
  } else if (pfds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
    return false;
  }
  return true;
}

void TerminalConsole::TakeDecodedKeys() {
  for (int k = decoder_.Next(); k != key::kNone; k = decoder_.Next()) keys_.push_back(k);
}

int TerminalConsole::ReadKey() {
  while (true) {
    // Flags are cleared before CheckSize so a signal arriving during it is seen on the next pass.
    if (g_resized || g_resumed) {
      g_resized = 0;
      g_resumed = 0;
      CheckSize();
    }
    TakeDecodedKeys();
    while (!keys_.empty()) {
      const int k = keys_.front();
      keys_.pop_front();
      if (HandleEvent(k)) continue;
      if (too_small_) continue;  // nothing to type into until the window is larger
      return k;
    }
    // Blocks indefinitely unless a partial sequence is waiting, which gets only the Esc delay.
    const int timeout = decoder_.HasPartial() ? esc_delay_ms_ : -1;
    if (!ReadAvailable(timeout)) {
      // The terminal hung up: end as the hang-up signal would.
      ::raise(SIGHUP);
      // Reached only if SIGHUP is ignored.
      return key::kBreak;  // only if SIGHUP is ignored
    }
  }
}

int TerminalConsole::NextQueuedKey() {
  TakeDecodedKeys();
  while (!keys_.empty()) {
    const int k = keys_.front();
    keys_.pop_front();
    if (HandleEvent(k) || too_small_) continue;
    return k;
  }
  return key::kNone;
}

int TerminalConsole::PollKey(int timeout_ms) {
  if (g_resized || g_resumed) {
    g_resized = 0;
    g_resumed = 0;
    CheckSize();
  }
  int k = NextQueuedKey();
  if (k != key::kNone) return k;
  if (!ReadAvailable(timeout_ms)) {
    ::raise(SIGHUP);
    return key::kBreak;
  }
  // A lone Esc is told from the start of a sequence by the usual delay.
  if (decoder_.HasPartial() && !ReadAvailable(esc_delay_ms_)) {
    ::raise(SIGHUP);
    return key::kBreak;
  }
  return NextQueuedKey();
}

bool TerminalConsole::BreakPending() {
  // Take in whatever has arrived without waiting; keys stay queued.
  for (int i = 0; i < 16; ++i) {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLIN)) break;
    char buf[512];
    const ssize_t r = ::read(fd_, buf, sizeof buf);
    if (r <= 0) break;
    decoder_.Feed(std::string_view(buf, static_cast<size_t>(r)));
  }
  TakeDecodedKeys();
  bool found = false;
  // Every queued Break is removed; the other keys keep their order.
  for (auto it = keys_.begin(); it != keys_.end();) {
    if (*it == key::kBreak) {
      found = true;
      it = keys_.erase(it);
    } else {
      ++it;
    }
  }
  return found;
}

void TerminalConsole::Beep() {
  Write("\a");
}

}  // namespace vox::platform
