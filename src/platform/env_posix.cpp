// The Env on POSIX: pread/pwrite, fdatasync, and fcntl byte-range locks.
// Open-file-description locks (F_OFD_*) are preferred: they belong to the open
// file, so two handles in one process exclude each other and closing some other
// descriptor of the same file does not drop them. Where the system refuses them
// (EINVAL), classic process-owned locks are used instead.
#include "platform/env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace vox::store {
namespace {

std::atomic<bool> g_classic_locks{false};

class PosixFile final : public EnvFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }

  int Read(uint64_t off, void* buf, size_t n, size_t* got) override {
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::pread(fd_, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(off + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        *got = done;
        return errno;
      }
      if (r == 0) break;
      done += static_cast<size_t>(r);
    }
    *got = done;
    return 0;
  }

  int Write(uint64_t off, const void* buf, size_t n) override {
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::pwrite(fd_, static_cast<const char*>(buf) + done, n - done, static_cast<off_t>(off + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (r == 0) return EIO;
      done += static_cast<size_t>(r);
    }
    return 0;
  }

  int Sync() override {
    while (::fdatasync(fd_) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  }

  int Size(uint64_t* size) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return errno;
    *size = static_cast<uint64_t>(st.st_size);
    return 0;
  }

  int Truncate(uint64_t size) override {
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  }

  int TryLock(uint64_t off) override { return SetLock(off, F_WRLCK); }
  int Unlock(uint64_t off) override { return SetLock(off, F_UNLCK); }

  int LockedElsewhere(uint64_t off, bool* locked) override {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(off);
    fl.l_len = 1;
    int cmd = g_classic_locks ? F_GETLK : F_OFD_GETLK;
    if (::fcntl(fd_, cmd, &fl) != 0) {
      if (errno == EINVAL && !g_classic_locks) {
        g_classic_locks = true;
        return LockedElsewhere(off, locked);
      }
      return errno;
    }
    *locked = fl.l_type != F_UNLCK;
    return 0;
  }

 private:
  int SetLock(uint64_t off, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(off);
    fl.l_len = 1;
    for (;;) {
      int cmd = g_classic_locks ? F_SETLK : F_OFD_SETLK;
      if (::fcntl(fd_, cmd, &fl) == 0) return 0;
      int e = errno;
      if (e == EINTR) continue;
      if (e == EINVAL && !g_classic_locks) {
        g_classic_locks = true;
        continue;
      }
      if (e == EACCES) e = EAGAIN;
      return e;
    }
  }

  int fd_;
};

class PosixEnv final : public Env {
 public:
  int Open(const std::string& path, OpenMode mode, std::unique_ptr<EnvFile>* file) override {
    int flags = O_RDWR | O_CLOEXEC;
    if (mode == OpenMode::kCreate) flags |= O_CREAT;
    if (mode == OpenMode::kTruncate) flags |= O_CREAT | O_TRUNC;
    int fd;
    do {
      fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    file->reset(new PosixFile(fd));
    return 0;
  }
  int Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  int Unlink(const std::string& path) override { return ::unlink(path.c_str()) == 0 ? 0 : errno; }
  int SyncDir(const std::string& dir) override {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int rc = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    // Some file systems cannot sync a directory; the rename is then as durable as they allow.
    if (rc == EINVAL || rc == EROFS) rc = 0;
    return rc;
  }
  bool Exists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }
  void SleepMs(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

Env* DefaultEnv() {
  static PosixEnv env;
  return &env;
}

}  // namespace vox::store
