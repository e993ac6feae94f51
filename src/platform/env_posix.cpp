// The Env on POSIX: pread/pwrite, fdatasync, and fcntl byte-range locks.
// Open-file-description locks (F_OFD_*) are preferred: they belong to the open
// file, so two handles in one process exclude each other and closing some other
// descriptor of the same file does not drop them. Where the system refuses them
// (EINVAL), classic process-owned locks are used instead.
#include "platform/env.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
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
  ~PosixFile() override {
    if (map_) ::munmap(map_, map_len_);
    ::close(fd_);
  }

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

  // Only bytes inside the file are mapped: touching a page past its end would
  // raise SIGBUS.
  const volatile uint8_t* MapShared(size_t n) override {
    if (map_) return n <= map_len_ ? static_cast<const volatile uint8_t*>(map_) : nullptr;
    struct stat st;
    if (n == 0 || ::fstat(fd_, &st) != 0 || uint64_t(st.st_size) < n) return nullptr;
    void* p = ::mmap(nullptr, n, PROT_READ, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) return nullptr;
    map_ = p;
    map_len_ = n;
    return static_cast<const volatile uint8_t*>(map_);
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
  void* map_ = nullptr;
  size_t map_len_ = 0;
};

// File systems whose clients cache on their own (statfs f_type): network, cluster
// and user-space ones (FUSE carries sshfs, GlusterFS, virtiofs and the like).
bool NetworkFileSystem(uint64_t type) {
  switch (type) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x564C:      // NCP
    case 0x73757245:  // Coda
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x65735546:  // FUSE
    case 0x01161970:  // GFS2
    case 0x7461636F:  // OCFS2
    case 0x0BD00BD0:  // Lustre
    case 0x20030528:  // OrangeFS
    case 0x47504653:  // GPFS
    case 0x19830326:  // BeeGFS
    case 0x786F4256:  // VirtualBox shared folder
    case 0xBACBACBC:  // VMware shared folder
      return true;
    default:
      return false;
  }
}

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
  bool SharedPageCache(const std::string& dir) override {
    struct statfs sf;
    int rc;
    do {
      rc = ::statfs(dir.c_str(), &sf);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 && !NetworkFileSystem(static_cast<uint64_t>(static_cast<uint32_t>(sf.f_type)));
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
