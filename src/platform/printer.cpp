#include "platform/printer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

namespace vox::platform {
namespace {

// Writes all bytes to a descriptor that does not block, going on after an
// interruption. While there is no room it waits a tick at a time and asks
// keep_waiting after each tick without progress; ECANCELED when that says no.
// A device whose poll reports room that its write then refuses gets a nap of
// a tick instead, so the loop never spins.
template <typename KeepWaiting>
int WriteWaiting(int fd, const char* p, size_t n, size_t& done, KeepWaiting keep_waiting) {
  bool ready_but_refused = false;
  while (done < n) {
    const ssize_t w = ::write(fd, p + done, n - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
      ready_but_refused = false;
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w == 0) return EIO;
    if (errno != EAGAIN) return errno;
    pollfd pfd{fd, POLLOUT, 0};
    int r = 0;
    if (ready_but_refused) {
      ::poll(nullptr, 0, kPrinterWaitTickMs);
    } else {
      r = ::poll(&pfd, 1, kPrinterWaitTickMs);
    }
    if (r > 0) {
      ready_but_refused = true;
      continue;
    }
    ready_but_refused = false;
    if (!keep_waiting()) return ECANCELED;
  }
  return 0;
}

// A regular file takes a list in writes of this size: a write per section would
// cost more than the formatting, and the kernel takes larger writes into a new
// file for less per byte (larger page-cache folios; see docs/performance.md).
// Its failures (a full disk, a size limit) are the file's, whatever output
// they fall in.
constexpr size_t kFileGatherBytes = 1024 * 1024;

class FileDestination final : public PrinterPort {
 public:
  FileDestination(std::string path, bool own_file) : path_(std::move(path)), own_file_(own_file) {}
  ~FileDestination() override { Close(); }

  int Open() override {
    if (fd_ >= 0) return 0;
    // Non-blocking, so that a FIFO or device without a reader fails at once
    // (ENXIO) instead of hanging, and a write to one that stops taking bytes
    // waits a tick at a time (a regular file never makes it wait).
    int fd = ::open(path_.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | (own_file_ ? O_NOFOLLOW : 0),
                    0666);
    if (fd < 0) return errno;
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    if (own_file_ && !(known && S_ISREG(st.st_mode))) {
      ::close(fd);
      return ENXIO;
    }
    device_ = known && S_ISCHR(st.st_mode);
    // A device or a FIFO keeps a write per output, so that a printer that runs
    // out of paper or a reader that stops is met at the output it concerns.
    regular_ = known && S_ISREG(st.st_mode);
    fd_ = fd;
    return 0;
  }

  int Write(const char* p, size_t n, size_t& done) override {
    done = 0;
    if (fd_ < 0) return EBADF;
    const int err = WriteWaiting(fd_, p, n, done, [this] { return KeepWaiting(); });
    WaitOver();
    return err;
  }

  int Close() override {
    if (fd_ < 0) return 0;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 || errno == EINTR ? 0 : errno;
  }

  bool Replays() const override { return false; }
  std::string Destination() const override { return path_; }
  // The parallel-port driver reports a printer without paper as ENOSPC; on a
  // regular file ENOSPC is a full disk.
  bool OutOfPaper(int error) const override { return device_ && error == ENOSPC; }
  size_t GatherBytes() const override { return regular_ ? kFileGatherBytes : 0; }

 private:
  std::string path_;
  bool own_file_;
  int fd_ = -1;
  bool device_ = false;
  bool regular_ = false;
};

// A command started through /bin/sh -c, reading the list on its input. The
// pipe is written without blocking and the command waited for a tick at a
// time, so the job's PrinterWait hears of every wait and can give it up.
class CommandDestination final : public PrinterPort {
 public:
  explicit CommandDestination(std::string command) : command_(std::move(command)) {}
  ~CommandDestination() override { Kill(); }

  int Open() override {
    if (fd_ >= 0) return 0;
    not_started_ = false;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = ::fork();
    if (pid < 0) {
      int e = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      if (null_fd >= 0) ::close(null_fd);
      return e;
    }
    if (pid == 0) {
      ::setpgid(0, 0);  // a group of its own, so that giving up ends all of it
      // The command reads the list on its input; what it prints must not reach
      // the full-screen display, so its output and errors go to /dev/null.
      ::dup2(fds[0], 0);
      if (null_fd >= 0) {
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
      }
      ::close_range(3, ~0U, 0);
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(SIGPIPE, &dfl, nullptr);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execl("/bin/sh", "sh", "-c", command_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(pid, pid);
    ::close(fds[0]);
    if (null_fd >= 0) ::close(null_fd);
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    fd_ = fds[1];
    pid_ = pid;
    return 0;
  }

  int Write(const char* p, size_t n, size_t& done) override {
    done = 0;
    if (fd_ < 0) return EBADF;
    const int err = WriteSome(p, n, done);
    WaitOver();
    if (err == ECANCELED) {
      Kill();
    } else if (err == EPIPE) {
      // The command went without reading it all; one the shell could not start
      // at all shows as status 127 (not found) or 126 (not runnable).
      const int status = Reap();
      if (status == ECANCELED) return ECANCELED;
      if (not_started_) return status;
    }
    return err;
  }

  int Close() override {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    return Reap();
  }

  bool Replays() const override { return true; }
  bool NotStarted(int) const override { return not_started_; }
  std::string Destination() const override { return "|" + command_; }
  std::string Reason(int error) const override {
    if (error == ENOENT && not_started_) return "the command cannot be run";
    if (error == EIO) return "the command ended with a failure";
    if (error == EPIPE) return "the command did not read the whole list";
    return PrinterPort::Reason(error);
  }

 private:
  // The write; EPIPE's signal is blocked for this thread and taken back, so a
  // command that has closed its input does not end the program.
  int WriteSome(const char* p, size_t n, size_t& done) {
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    const int err = WriteWaiting(fd_, p, n, done, [this] { return KeepWaiting(); });
    if (err == EPIPE && !was_pending) {
      struct timespec zero {};
      while (::sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return err;
  }

  // Waits for the command to end, a tick at a time: 0 when it succeeded, EIO
  // when it failed, ENOENT when it never started; ECANCELED when given up
  // (the command is then ended).
  int Reap() {
    if (pid_ < 0) return 0;
    int status = 0;
    // Short naps first (most commands end at once), never longer than a tick.
    int nap = 1, since_asked = 0;
    for (;;) {
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) break;
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {  // reaped elsewhere (SIGCHLD ignored): its status is unknown
        pid_ = -1;
        WaitOver();
        return 0;
      }
      if (since_asked >= kPrinterWaitTickMs) {
        since_asked = 0;
        if (!KeepWaiting()) {
          WaitOver();
          Kill();
          return ECANCELED;
        }
      }
      ::poll(nullptr, 0, nap);
      since_asked += nap;
      nap = std::min(nap * 2, kPrinterWaitTickMs);
    }
    pid_ = -1;
    WaitOver();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 127 || WEXITSTATUS(status) == 126)) {
      not_started_ = true;
      return ENOENT;
    }
    return EIO;
  }

  // Ends the command at once: the shell and whatever it started.
  void Kill() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    if (pid_ < 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  std::string command_;
  int fd_ = -1;
  pid_t pid_ = -1;
  bool not_started_ = false;
};

PrinterPortFactory& Factory() {
  static PrinterPortFactory factory;
  return factory;
}

// The gathering buffer a finished job leaves for the next one.
struct SpareBuffer {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
};
SpareBuffer& Spare() {
  thread_local SpareBuffer spare;
  return spare;
}

}  // namespace

std::unique_ptr<PrinterPort> FilePort(std::string path, bool own_file) {
  return std::make_unique<FileDestination>(std::move(path), own_file);
}

std::unique_ptr<PrinterPort> CommandPort(std::string command) {
  return std::make_unique<CommandDestination>(std::move(command));
}

std::unique_ptr<PrinterPort> PortFromEnvironment(std::string_view job) {
  const char* v = std::getenv("VOXMERIL_PRINTER");
  std::string name = v ? v : "";
  if (name.empty()) return FilePort("VOXMERIL.PRN", true);
  if (name[0] == '|') return CommandPort(name.substr(1));
  if (name.starts_with("pdf:")) return PdfPort(name.substr(4), std::string(job));
  return FilePort(name);
}

void SetPrinterPortFactory(PrinterPortFactory factory) {
  Factory() = std::move(factory);
}

std::unique_ptr<PrinterPort> MakePrinterPort(std::string_view job) {
  if (Factory()) return Factory()();
  return PortFromEnvironment(job);
}

PrinterJob::PrinterJob(std::unique_ptr<PrinterPort> port, PrinterErrorHandler on_error,
                       PrinterWait* wait)
    : port_(std::move(port)), on_error_(std::move(on_error)) {
  port_->SetWait(wait);
}

PrinterJob::~PrinterJob() {
  // Nobody is left to answer a wait: a command still running is ended.
  port_->SetWait(nullptr);
  if (open_ && !given_up_ && used_ > 0) {
    size_t done = 0;
    port_->Write(gathered_.get(), used_, done);  // nobody to ask about a failure
  }
  if (open_) {
    open_ = false;
    if (port_->Replays()) {
      port_.reset();  // the port's end kills the command
    } else {
      port_->Close();
    }
  }
  SpareBuffer& spare = Spare();
  if (gathered_ && size_ > spare.size) {
    spare.bytes = std::move(gathered_);
    spare.size = size_;
  }
}

// Outputs are gathered only into an open destination that takes them so, and
// not once the job is given up.
void PrinterJob::Gathering() {
  cap_ = open_ && !given_up_ && gather_ > 0 ? size_ : 0;
}

void PrinterJob::CloseQuietly() {
  if (open_) {
    open_ = false;
    Gathering();
    port_->Close();
  }
}

std::string PrinterPort::Reason(int error) const {
  return std::strerror(error);
}

PrinterAnswer PrinterJob::Ask(int error, bool unopened) {
  if (!on_error_) return PrinterAnswer::Ignore;
  const bool paper = port_->OutOfPaper(error);
  return on_error_(PrinterFault{error, paper, unopened, port_->Destination(),
                                paper ? "out of paper" : port_->Reason(error)});
}

bool PrinterJob::RetryUnopened(int error) {
  if (Ask(error, true) == PrinterAnswer::Retry) return true;
  GiveUp();
  return false;
}

// Opens the destination; a command started afresh first receives the job so far.
int PrinterJob::EnsureOpen() {
  if (open_) return 0;
  int err = port_->Open();
  if (err) return err;
  open_ = true;
  gather_ = port_->Replays() ? 0 : port_->GatherBytes();
  // Room for a last output beyond the size at which the gathered ones are sent;
  // the last job's buffer where it is large enough (its old bytes are never read).
  const size_t want = gather_ + gather_ / 4;
  if (gather_ > 0 && size_ < want) {
    SpareBuffer& spare = Spare();
    if (spare.size >= want) {
      gathered_ = std::move(spare.bytes);
      size_ = spare.size;
      spare.size = 0;
    } else {
      gathered_ = std::make_unique_for_overwrite<char[]>(want);
      size_ = want;
    }
    ends_.reserve(1024);
  }
  Gathering();
  if (port_->Replays() && !sent_.empty()) {
    size_t done = 0;
    err = port_->Write(sent_.data(), sent_.size(), done);
    if (err) {
      CloseQuietly();
      return err;
    }
  }
  return 0;
}

char* PrinterJob::RoomSlow(size_t n) {
  if (cap_ == 0 || n > cap_) return nullptr;
  if (used_ + n > cap_) {
    SendGathered();
    if (cap_ == 0) return nullptr;
  }
  return gathered_.get() + used_;
}

void PrinterJob::Output(std::string_view bytes) {
  if (char* room = Room(bytes.size())) {
    std::memcpy(room, bytes.data(), bytes.size());
    Commit(bytes.size());
    return;
  }
  // An output too large to gather goes out after those gathered before it.
  if (used_ > 0 && !given_up_) SendGathered();
  size_t off = 0;
  while (!given_up_) {
    int err = EnsureOpen();
    if (err == ECANCELED) {
      GiveUp();
      return;
    }
    if (err) {
      // Not open (a command started again that broke off while it was sent
      // the list so far counts alike): one question for the list.
      off = 0;
      if (!RetryUnopened(err)) return;
      continue;
    }
    if (char* room = off == 0 ? Room(bytes.size()) : nullptr) {  // open now: gathered
      std::memcpy(room, bytes.data(), bytes.size());
      Commit(bytes.size());
      return;
    }
    size_t done = 0;
    err = port_->Write(bytes.data() + off, bytes.size() - off, done);
    off += done;
    if (!err) {
      if (port_->Replays()) sent_.append(bytes);
      return;
    }
    if (err == ECANCELED) {
      CloseQuietly();
      GiveUp();
      return;
    }
    // A command that broke off is gone: a retry starts it again from the top.
    if (port_->Replays()) {
      CloseQuietly();
      off = 0;
    }
    if (port_->NotStarted(err)) {
      if (!RetryUnopened(err)) return;
      continue;
    }
    // Retry sends what has not gone out yet; Ignore drops it.
    if (Ask(err, false) == PrinterAnswer::Ignore) return;
  }
}

void PrinterJob::SendGathered() {
  size_t off = 0;
  while (off < used_) {
    size_t done = 0;
    const int err = port_->Write(gathered_.get() + off, used_ - off, done);
    off += done;
    if (!err) continue;
    if (err == ECANCELED) {
      CloseQuietly();
      GiveUp();
      break;
    }
    PrinterAnswer answer;
    try {
      answer = Ask(err, false);
    } catch (...) {
      // Abort: the outputs after the failed one were never sent, and are not.
      used_ = 0;
      ends_.clear();
      throw;
    }
    // Ignore drops what is left of the output the failure fell in.
    if (answer == PrinterAnswer::Ignore) off = *std::upper_bound(ends_.begin(), ends_.end(), off);
  }
  used_ = 0;
  ends_.clear();
}

void PrinterJob::Finish() {
  if (!open_ || given_up_) return;
  if (used_ > 0) {
    SendGathered();
    if (given_up_) return;
  }
  for (;;) {
    open_ = false;
    Gathering();
    int err = port_->Close();
    if (err == ECANCELED) {
      GiveUp();
      return;
    }
    if (!err || !port_->Replays()) return;
    // The command failed: Retry runs it again on the whole job.
    do {
      const bool unopened = port_->NotStarted(err);
      if (Ask(err, unopened) == PrinterAnswer::Ignore) {
        given_up_ = unopened;
        Gathering();
        return;
      }
      err = EnsureOpen();
      if (err == ECANCELED) {
        GiveUp();
        return;
      }
    } while (err);
  }
}

}  // namespace vox::platform
