// The Env on POSIX: pread/pwrite, fdatasync, and fcntl byte-range locks.
// Open-file-description locks (F_OFD_*) are preferred: they belong to the open
// file, so two handles in one process exclude each other and closing some other
// descriptor of the same file does not drop them. Where the system refuses them
// (EINVAL), classic process-owned locks are used instead.
#include "platform/env.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace vox::platform {
namespace {

std::atomic<bool> g_classic_locks{false};

int64_t MonoMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A wait for a lock blocks in the kernel and is ended by a timer of the waiting
// thread that sends SIGALRM, whose handler does nothing: installed without
// SA_RESTART, it only makes the wait return EINTR. After its first expiry the
// timer repeats every 10 ms, in case that first signal came just before the wait
// began.
void OnAlarm(int) {}

class WaitTimer {
 public:
  explicit WaitTimer(int ms) {
    static std::once_flag installed;
    std::call_once(installed, [] {
      struct sigaction sa {};
      sigemptyset(&sa.sa_mask);
      sa.sa_handler = OnAlarm;
      sa.sa_flags = 0;
      ::sigaction(SIGALRM, &sa, nullptr);
    });
    struct sigevent sev {};
    sev.sigev_notify = SIGEV_THREAD_ID;
    sev.sigev_signo = SIGALRM;
    sev._sigev_un._tid = static_cast<pid_t>(::syscall(SYS_gettid));  // the waiting thread
    if (::timer_create(CLOCK_MONOTONIC, &sev, &timer_) != 0) return;
    ok_ = true;
    struct itimerspec its {};
    its.it_value.tv_sec = ms / 1000;
    its.it_value.tv_nsec = long(ms % 1000) * 1000000L;
    if (ms <= 0) its.it_value.tv_nsec = 1;
    its.it_interval.tv_nsec = 10 * 1000000L;
    ::timer_settime(timer_, 0, &its, nullptr);
  }
  ~WaitTimer() {
    if (ok_) ::timer_delete(timer_);
  }
  bool ok() const { return ok_; }

 private:
  timer_t timer_{};
  bool ok_ = false;
};

// Views (EnvFile::View) are shared read-only mappings of a file's first page.
// Reading a mapped page that lies past the file's end raises SIGBUS, and another
// process may cut the file at any time, so the pages of views are registered
// here and a SIGBUS handler puts a page of zeros in place of such a page and
// returns, which repeats the read. A fault on any other address goes to the
// handler that was there before (which is then put back in place).
constexpr int kViews = 64;
std::atomic<uintptr_t> g_view_page[kViews];
std::atomic<bool> g_view_lost[kViews];
struct sigaction g_old_bus;
uintptr_t g_page_size = 4096;

void OnBus(int, siginfo_t* si, void*) {
  const int saved_errno = errno;
  uintptr_t page = reinterpret_cast<uintptr_t>(si->si_addr) & ~(g_page_size - 1);
  for (int i = 0; si->si_code > 0 && page != 0 && i < kViews; ++i) {
    if (g_view_page[i].load() != page) continue;
    void* p = ::mmap(reinterpret_cast<void*>(page), g_page_size, PROT_READ,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (p == MAP_FAILED) break;
    g_view_lost[i] = true;
    errno = saved_errno;
    return;
  }
  // Not a view's page: the handler that was there before takes it, with its own
  // flags (the terminal's, for one, restores the screen and ends the process).
  // A fault repeats when this handler returns; a signal sent is sent again.
  ::sigaction(SIGBUS, &g_old_bus, nullptr);
  if (si->si_code <= 0) ::raise(SIGBUS);
  errno = saved_errno;
}

void InstallBusHandler() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    g_page_size = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = OnBus;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    ::sigaction(SIGBUS, &sa, &g_old_bus);
  });
}

class PosixFile final : public EnvFile {
 public:
  PosixFile(int fd, bool read_only) : fd_(fd), lock_type_(read_only ? F_RDLCK : F_WRLCK) {}
  ~PosixFile() override {
    DropView();
    ::close(fd_);
  }

  const volatile uint8_t* View(size_t n) override {
    if (view_ >= 0 && !g_view_lost[view_])
      return reinterpret_cast<const volatile uint8_t*>(g_view_page[view_].load());
    DropView();
    InstallBusHandler();
    if (n > g_page_size) return nullptr;
    void* p = ::mmap(nullptr, g_page_size, PROT_READ, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) return nullptr;
    for (int i = 0; i < kViews; ++i) {
      uintptr_t free = 0;
      if (!g_view_page[i].compare_exchange_strong(free, reinterpret_cast<uintptr_t>(p))) continue;
      g_view_lost[i] = false;
      view_ = i;
      return static_cast<const volatile uint8_t*>(p);
    }
    ::munmap(p, g_page_size);
    return nullptr;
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
    // The size this machine knows: on a network client what its own writes and
    // its last refresh (EnvFile::Refresh) left, without a request to the server.
    struct statx sx;
    if (::statx(fd_, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_SIZE, &sx) == 0 && (sx.stx_mask & STATX_SIZE)) {
      *size = sx.stx_size;
      return 0;
    }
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

  int TryLock(uint64_t off) override { return SetLock(off, lock_type_); }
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

  int LockWait(uint64_t off, int wait_ms) override {
    int64_t deadline = MonoMs() + wait_ms;
    for (;;) {
      int rc = SetLock(off, lock_type_);
      if (rc != EAGAIN) return rc;
      int64_t left = deadline - MonoMs();
      if (left <= 0) return EAGAIN;
      struct flock fl {};
      fl.l_type = lock_type_;
      fl.l_whence = SEEK_SET;
      fl.l_start = static_cast<off_t>(off);
      fl.l_len = 1;
      int e = 0;
      {
        WaitTimer timer{int(left)};
        if (!timer.ok()) return SleepThenTry(off, left);
        if (::fcntl(fd_, g_classic_locks ? F_SETLKW : F_OFD_SETLKW, &fl) == 0) return 0;
        e = errno;
      }
      // EINTR: the timer (or another signal); EDEADLK: classic locks only, the
      // system saw a cycle with another process's waits; try again until the time is up.
      if (e == EINTR || e == EDEADLK) continue;
      if (e == EINVAL && !g_classic_locks) {
        g_classic_locks = true;
        continue;
      }
      return e;
    }
  }

  int Refresh() override {
    // Read-ahead off: no page of an earlier operation may still be on its way in
    // when the cache is dropped.
    if (!random_) random_ = ::posix_fadvise(fd_, 0, 0, POSIX_FADV_RANDOM) == 0;
    struct statx sx;
    if (::statx(fd_, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &sx) != 0) {
      struct stat st;
      if (errno != ENOSYS && errno != EINVAL) return errno;
      if (::fstat(fd_, &st) != 0) return errno;
    }
    int rc = ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
    return rc == ESPIPE || rc == EINVAL ? 0 : rc;
  }

  int DropCached(uint64_t off, uint64_t n) override {
    int rc = ::posix_fadvise(fd_, static_cast<off_t>(off), static_cast<off_t>(n), POSIX_FADV_DONTNEED);
    return rc == ESPIPE || rc == EINVAL ? 0 : rc;
  }

  int Identity(FileId* id) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return errno;
    *id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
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

  // Without a timer: sleeps the time and tries once more.
  int SleepThenTry(uint64_t off, int64_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(ms, 50)));
    return SetLock(off, lock_type_);
  }

  void DropView() {
    if (view_ < 0) return;
    ::munmap(reinterpret_cast<void*>(g_view_page[view_].load()), g_page_size);
    g_view_page[view_] = 0;
    view_ = -1;
  }

  int fd_;
  short lock_type_;  // shared on a file opened read only
  bool random_ = false;
  int view_ = -1;  // the slot of this file's view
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

// A path made usable with the *at calls: a path within the system's limit is
// used whole (relative to the current folder); a longer one is walked one
// folder at a time, so that such a folder can be used as any other, and named
// relative to the folder it ends in. The folders on the way may be links (the
// user named them); the last component is taken as the caller's flags say.
class FolderOf {
 public:
  // A file in a folder.
  explicit FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (path.size() < PATH_MAX || slash == std::string::npos) {
      name_ = path;
      return;
    }
    name_ = path.substr(slash + 1);
    Walk(slash == 0 ? std::string("/") : path.substr(0, slash));
  }
  // A folder itself.
  struct Itself {};
  FolderOf(const std::string& dir, Itself) {
    if (dir.size() < PATH_MAX) {
      name_ = dir.empty() ? "." : dir;
      return;
    }
    name_ = ".";
    Walk(dir);
  }
  ~FolderOf() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderOf(const FolderOf&) = delete;
  FolderOf& operator=(const FolderOf&) = delete;

  int error() const { return err_; }
  int fd() const { return fd_; }
  const char* name() const { return name_.empty() ? "." : name_.c_str(); }

 private:
  void Walk(const std::string& dir) {
    fd_ = Retry([&] { return ::open(dir[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC); });
    for (size_t at = 0; fd_ >= 0 && at < dir.size();) {
      size_t end = std::min(dir.find('/', at), dir.size());
      const std::string part = dir.substr(at, end - at);
      at = end + 1;
      if (part.empty()) continue;
      int next = Retry([&] { return ::openat(fd_, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
      int e = errno;
      ::close(fd_);
      fd_ = next;
      errno = e;
    }
    if (fd_ < 0) err_ = errno;
  }
  template <class F>
  static int Retry(F f) {
    int fd;
    do {
      fd = f();
    } while (fd < 0 && errno == EINTR);
    return fd;
  }

  std::string name_;
  int fd_ = AT_FDCWD;
  int err_ = 0;
};

class PosixEnv final : public Env {
 public:
  // The last component is never followed: a link there gives ELOOP, and
  // anything but a regular file (a device, a FIFO, a folder) gives ENXIO after
  // an open that neither waits nor truncates, so nothing is written through a
  // name planted in a shared folder.
  int Open(const std::string& path, OpenMode mode, std::unique_ptr<EnvFile>* file) override {
    FolderOf folder(path);
    if (folder.error()) return folder.error();
    const bool read_only = mode == OpenMode::kReadOnly;
    int flags = (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    if (mode != OpenMode::kExisting && !read_only) flags |= O_CREAT;
    if (mode == OpenMode::kAppend) flags |= O_APPEND;
    int fd;
    do {
      fd = ::openat(folder.fd(), folder.name(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == EISDIR ? ENXIO : errno;
    struct stat st;
    int rc = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : ENXIO;
    if (rc == 0 && ::fcntl(fd, F_SETFL, flags & ~(O_NONBLOCK | O_CREAT)) != 0) rc = errno;
    if (rc == 0 && mode == OpenMode::kTruncate && st.st_size != 0) {
      while (::ftruncate(fd, 0) != 0 && rc == 0)
        if (errno != EINTR) rc = errno;
    }
    if (rc != 0) {
      ::close(fd);
      return rc;
    }
    file->reset(new PosixFile(fd, read_only));
    return 0;
  }
  int Rename(const std::string& from, const std::string& to) override {
    FolderOf a(from), b(to);
    if (a.error() || b.error()) return a.error() ? a.error() : b.error();
    return ::renameat(a.fd(), a.name(), b.fd(), b.name()) == 0 ? 0 : errno;
  }
  int Unlink(const std::string& path) override {
    FolderOf folder(path);
    if (folder.error()) return folder.error();
    return ::unlinkat(folder.fd(), folder.name(), 0) == 0 ? 0 : errno;
  }
  int SyncDir(const std::string& dir) override {
    FolderOf folder(dir, FolderOf::Itself{});
    if (folder.error()) return folder.error();
    int fd = ::openat(folder.fd(), folder.name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int rc = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    // Some file systems cannot sync a directory; the rename is then as durable as they allow.
    if (rc == EINVAL || rc == EROFS) rc = 0;
    return rc;
  }
  // A link counts as there (it is refused when opened), even one that leads nowhere.
  bool Exists(const std::string& path) override {
    FolderOf folder(path);
    struct stat st;
    return !folder.error() && ::fstatat(folder.fd(), folder.name(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }
  int NameIdentity(const std::string& path, FileId* id, uint64_t* size) override {
    FolderOf folder(path);
    if (folder.error()) return folder.error();
    struct statx sx;
    if (::statx(folder.fd(), folder.name(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_INO | STATX_SIZE,
                &sx) != 0)
      return errno;
    *id = {static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)), sx.stx_ino};
    *size = sx.stx_size;
    return 0;
  }
  bool SharedPageCache(const std::string& dir) override {
    FolderOf folder(dir, FolderOf::Itself{});
    if (folder.error()) return false;
    struct statfs sf;
    int rc;
    do {
      rc = folder.fd() == AT_FDCWD ? ::statfs(folder.name(), &sf) : ::fstatfs(folder.fd(), &sf);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 && !NetworkFileSystem(static_cast<uint64_t>(static_cast<uint32_t>(sf.f_type)));
  }
  std::string LockWarning(const std::string& dir) override {
    FolderOf folder(dir, FolderOf::Itself{});
    struct stat st;
    if (folder.error() || ::fstatat(folder.fd(), folder.name(), &st, 0) != 0) return {};
    std::ifstream in("/proc/self/mountinfo");
    std::string line, warning;
    const std::string dev = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    // Several mounts may show one device (bind mounts); the last one is on top.
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string id, parent, majmin, root, point, opts, field, type, source, super;
      f >> id >> parent >> majmin >> root >> point >> opts;
      if (majmin != dev) continue;
      while (f >> field && field != "-") {
      }
      f >> type >> source >> super;
      warning = MountLockWarning(type, source, opts + "," + super);
    }
    return warning;
  }
  int LocksKeepApart(const std::string& path, uint64_t off, bool* apart) override {
    *apart = true;
    std::unique_ptr<EnvFile> first, second;
    if (int rc = Open(path, OpenMode::kExisting, &first)) return rc;
    // Another station proving the same folder may have the byte for a moment.
    int rc = first->LockWait(off, 2000);
    if (rc == EAGAIN) return 0;
    if (rc != 0) return rc;
    if (!g_classic_locks) {
      rc = Open(path, OpenMode::kExisting, &second);
      if (rc == 0) {
        rc = second->TryLock(off);
        *apart = rc == EAGAIN;
        if (rc == 0) second->Unlock(off);
        rc = rc == EAGAIN ? 0 : rc;
      }
    } else {
      rc = ChildRefused(path, off, apart);
    }
    first->Unlock(off);
    return rc;
  }
  void SleepMs(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  int64_t NowMs() override { return MonoMs(); }

 private:
  // Locks owned by the process: a child opens the file and tries the byte; its
  // exit status says whether it was refused. Only system calls after the fork.
  static int ChildRefused(const std::string& path, uint64_t off, bool* apart) {
    FolderOf folder(path);
    if (folder.error()) return folder.error();
    const int dir = folder.fd();
    const char* name = folder.name();
    pid_t pid = ::fork();
    if (pid < 0) return errno;
    if (pid == 0) {
      int fd = ::openat(dir, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = static_cast<off_t>(off);
      fl.l_len = 1;
      if (fd < 0) ::_exit(2);
      if (::fcntl(fd, F_SETLK, &fl) == 0) ::_exit(1);
      ::_exit(errno == EAGAIN || errno == EACCES ? 0 : 2);
    }
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0) {
      if (errno != EINTR) return errno;
    }
    if (!WIFEXITED(st) || WEXITSTATUS(st) == 2) return EIO;
    *apart = WEXITSTATUS(st) == 0;
    return 0;
  }
};

}  // namespace

std::string MountLockWarning(const std::string& type, const std::string& source,
                             const std::string& options) {
  auto has = [&](const std::string& opt) {
    std::string list = "," + options + ",";
    return list.find("," + opt + ",") != std::string::npos;
  };
  if (type == "fuse.sshfs" || type == "sshfs" ||
      (type.rfind("fuse", 0) == 0 && source.rfind("sshfs#", 0) == 0))
    return "sshfs has no file locks";
  if (type.rfind("nfs", 0) == 0 &&
      (has("local_lock=all") || has("local_lock=posix") || has("nolock")))
    return "NFS with local locks only";
  if ((type == "cifs" || type == "smb3") && has("nobrl"))
    return "SMB mounted with nobrl";
  return {};
}

bool TrustLocks() {
  const char* v = std::getenv("VOXMERIL_TRUST_LOCKS");
  return v && std::string(v) == "1";
}

Env* DefaultEnv() {
  static PosixEnv env;
  return &env;
}

}  // namespace vox::platform
