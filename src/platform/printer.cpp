#include "platform/printer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <utility>

namespace vox::platform {
namespace {

// Writes all bytes with as few write calls as the kernel allows (one for a file,
// a device or a blocking pipe), going on after an interruption.
int WriteAll(int fd, const char* p, size_t n, size_t& done) {
  done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, p + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return EIO;
    done += static_cast<size_t>(w);
  }
  return 0;
}

class FileDestination final : public PrinterPort {
 public:
  explicit FileDestination(std::string path) : path_(std::move(path)) {}
  ~FileDestination() override { Close(); }

  int Open() override {
    if (fd_ >= 0) return 0;
    // Non-blocking open so that a FIFO or device without a reader fails at once
    // (ENXIO) instead of hanging; writes then block as usual.
    int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return errno;
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    struct stat st {};
    device_ = ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
    fd_ = fd;
    return 0;
  }

  int Write(const char* p, size_t n, size_t& done) override {
    done = 0;
    if (fd_ < 0) return EBADF;
    return WriteAll(fd_, p, n, done);
  }

  int Close() override {
    if (fd_ < 0) return 0;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 || errno == EINTR ? 0 : errno;
  }

  bool Replays() const override { return false; }
  // The parallel-port driver reports a printer without paper as ENOSPC; on a
  // regular file ENOSPC is a full disk.
  bool OutOfPaper(int error) const override { return device_ && error == ENOSPC; }

 private:
  std::string path_;
  int fd_ = -1;
  bool device_ = false;
};

class CommandDestination final : public PrinterPort {
 public:
  explicit CommandDestination(std::string command) : command_(std::move(command)) {}
  ~CommandDestination() override { Close(); }

  int Open() override {
    if (fd_ >= 0) return 0;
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
    ::close(fds[0]);
    if (null_fd >= 0) ::close(null_fd);
    fd_ = fds[1];
    pid_ = pid;
    return 0;
  }

  int Write(const char* p, size_t n, size_t& done) override {
    done = 0;
    if (fd_ < 0) return EBADF;
    // A command that has closed its input makes the write fail with EPIPE; the
    // SIGPIPE that comes with it is blocked for this thread and taken back, so
    // it does not end the program.
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    sigset_t pending;
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    int err = WriteAll(fd_, p, n, done);
    if (err == EPIPE && !was_pending) {
      struct timespec zero {};
      while (::sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return err;
  }

  int Close() override {
    if (fd_ < 0) return 0;
    ::close(fd_);
    fd_ = -1;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    pid_ = -1;
    if (r < 0) return 0;  // reaped elsewhere (SIGCHLD ignored): its status is unknown
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : EIO;
  }

  bool Replays() const override { return true; }

 private:
  std::string command_;
  int fd_ = -1;
  pid_t pid_ = -1;
};

PrinterPortFactory& Factory() {
  static PrinterPortFactory factory;
  return factory;
}

}  // namespace

std::unique_ptr<PrinterPort> FilePort(std::string path) {
  return std::make_unique<FileDestination>(std::move(path));
}

std::unique_ptr<PrinterPort> CommandPort(std::string command) {
  return std::make_unique<CommandDestination>(std::move(command));
}

std::unique_ptr<PrinterPort> PortFromEnvironment(std::string_view job) {
  const char* v = std::getenv("VOXMERIL_PRINTER");
  std::string name = v ? v : "";
  if (name.empty()) return FilePort("VOXMERIL.PRN");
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

PrinterJob::PrinterJob(std::unique_ptr<PrinterPort> port, PrinterErrorHandler on_error)
    : port_(std::move(port)), on_error_(std::move(on_error)) {}

PrinterJob::~PrinterJob() {
  CloseQuietly();
}

void PrinterJob::CloseQuietly() {
  if (open_) {
    open_ = false;
    port_->Close();
  }
}

PrinterAnswer PrinterJob::Ask(int error) {
  if (!on_error_) return PrinterAnswer::Ignore;
  return on_error_(PrinterFault{error, port_->OutOfPaper(error)});
}

// Opens the destination; a command started afresh first receives the job so far.
int PrinterJob::EnsureOpen() {
  if (open_) return 0;
  int err = port_->Open();
  if (err) return err;
  open_ = true;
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

void PrinterJob::Output(std::string_view bytes) {
  size_t off = 0;
  for (;;) {
    int err = EnsureOpen();
    if (!err) {
      size_t done = 0;
      err = port_->Write(bytes.data() + off, bytes.size() - off, done);
      off += done;
      if (!err) {
        if (port_->Replays()) sent_.append(bytes);
        return;
      }
      // A command that broke off is gone: a retry starts it again from the top.
      if (port_->Replays()) {
        CloseQuietly();
        off = 0;
      }
    }
    // Retry sends what has not gone out yet; Ignore drops it.
    if (Ask(err) == PrinterAnswer::Ignore) return;
  }
}

void PrinterJob::Finish() {
  if (!open_) return;
  for (;;) {
    open_ = false;
    int err = port_->Close();
    if (!err || !port_->Replays()) return;
    // The command failed: Retry runs it again on the whole job.
    do {
      if (Ask(err) == PrinterAnswer::Ignore) return;
      err = EnsureOpen();
    } while (err);
  }
}

}  // namespace vox::platform
