// A stand-in for a file server with latency, for the tests and benchmarks of
// stations on a network folder: a FUSE passthrough of a folder (the low-level
// interface, so that a request counted is one request the kernel sent) that
//  - forwards byte-range locks to the folder below through open-file-description
//    locks on a descriptor of its own per open, so every open file of a client is
//    a lock owner of its own (two stations on one mount are kept apart, as two
//    clients of a server are);
//  - lets the kernel keep a file's cached pages across opens, as a network
//    client does (a station that misses a revalidation then reads stale pages);
//  - counts every request it serves by kind, and waits a configured time before
//    serving each (the round trip to a server).
//
// Usage: vox_netfs FOLDER MOUNTPOINT [DELAY_US]   (runs in the foreground)
// The file ".netfs" at the top of the mount is the control: reading it gives
// one line "KIND COUNT" per kind served since the last reset, then "total N";
// writing "reset" sets the counts to zero, "delay N" the delay in microseconds.
// Nothing done to the control file is counted or delayed.
#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

enum Kind {
  kLookup, kForget, kGetattr, kSetattr, kOpen, kCreate, kRead, kWrite, kFlush, kFsync,
  kRelease, kGetlk, kSetlk, kDir, kUnlink, kRename, kStatfs, kOther, kKinds
};
const char* const kNames[kKinds] = {"lookup", "forget", "getattr", "setattr", "open",  "create",
                                    "read",   "write",  "flush",   "fsync",   "release", "getlk",
                                    "setlk",  "dir",    "unlink",  "rename",  "statfs",  "other"};

const char kControlName[] = ".netfs";
constexpr fuse_ino_t kControlIno = ~fuse_ino_t{0} >> 1;
constexpr double kTimeout = 1.0;  // seconds the kernel keeps names and attributes

int g_src = -1;  // the folder served
std::atomic<long> g_count[kKinds];
std::atomic<long> g_delay_us{0};

// The node id of each file is its inode number (the top folder: FUSE_ROOT_ID);
// the path (below the folder) it was last seen at.
std::mutex g_mu;
std::unordered_map<fuse_ino_t, std::string> g_paths;

fuse_ino_t NodeOf(const struct stat& st) { return fuse_ino_t(st.st_ino) | (fuse_ino_t{1} << 62); }

std::string PathOf(fuse_ino_t ino) {
  if (ino == FUSE_ROOT_ID) return ".";
  std::lock_guard<std::mutex> g(g_mu);
  auto it = g_paths.find(ino);
  return it == g_paths.end() ? std::string() : it->second;
}

std::string Child(fuse_ino_t parent, const char* name) {
  std::string p = PathOf(parent);
  return p == "." ? std::string(name) : p + "/" + name;
}

// Counts a request of one kind and waits the delay.
void Serve(Kind k) {
  g_count[k].fetch_add(1, std::memory_order_relaxed);
  long d = g_delay_us.load(std::memory_order_relaxed);
  if (d > 0) std::this_thread::sleep_for(std::chrono::microseconds(d));
}

std::string Stats() {
  std::string s;
  long total = 0;
  for (int k = 0; k < kKinds; ++k) {
    long n = g_count[k].load();
    total += n;
    s += std::string(kNames[k]) + " " + std::to_string(n) + "\n";
  }
  return s + "total " + std::to_string(total) + "\n";
}

void ControlAttr(struct stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_ino = kControlIno;
  st->st_mode = S_IFREG | 0666;
  st->st_nlink = 1;
}

int FdOf(fuse_file_info* fi) { return int(fi->fh); }

// The generation of a node id: a file made later at a reused inode number gets
// another, so the kernel never takes it for the old one (its birth time).
uint64_t Generation(int dirfd, const char* path, int flags) {
  struct statx sx;
  if (::statx(dirfd, path, flags | AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
    return 0;
  return uint64_t(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec;
}

void ReplyEntry(fuse_req_t req, const std::string& path) {
  fuse_entry_param e{};
  if (::fstatat(g_src, path.c_str(), &e.attr, AT_SYMLINK_NOFOLLOW) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  e.ino = NodeOf(e.attr);
  e.generation = Generation(g_src, path.c_str(), 0);
  {
    std::lock_guard<std::mutex> g(g_mu);
    g_paths[e.ino] = path;
  }
  e.attr_timeout = kTimeout;
  e.entry_timeout = kTimeout;
  fuse_reply_entry(req, &e);
}

void Init(void*, fuse_conn_info* conn) {
  conn->want |= FUSE_CAP_POSIX_LOCKS | FUSE_CAP_FLOCK_LOCKS;
  conn->want &= ~unsigned(FUSE_CAP_WRITEBACK_CACHE);  // writes go through, as to a server
}

void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  if (parent == FUSE_ROOT_ID && std::strcmp(name, kControlName) == 0) {
    fuse_entry_param e{};
    ControlAttr(&e.attr);
    e.ino = kControlIno;
    fuse_reply_entry(req, &e);
    return;
  }
  Serve(kLookup);
  ReplyEntry(req, Child(parent, name));
}

void Forget(fuse_req_t req, fuse_ino_t, uint64_t) {
  Serve(kForget);
  fuse_reply_none(req);
}

void ForgetMulti(fuse_req_t req, size_t, fuse_forget_data*) {
  Serve(kForget);
  fuse_reply_none(req);
}

void Getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  struct stat st;
  if (ino == kControlIno) {
    ControlAttr(&st);
    fuse_reply_attr(req, &st, 0);
    return;
  }
  Serve(kGetattr);
  int rc = fi ? ::fstat(FdOf(fi), &st) : ::fstatat(g_src, PathOf(ino).c_str(), &st, AT_SYMLINK_NOFOLLOW);
  if (rc != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  if (ino != FUSE_ROOT_ID && NodeOf(st) != ino) {
    fuse_reply_err(req, ESTALE);  // another file has the name now, as a server says
    return;
  }
  fuse_reply_attr(req, &st, kTimeout);
}

void Setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set, fuse_file_info* fi) {
  if (ino == kControlIno) {
    struct stat st;
    ControlAttr(&st);
    fuse_reply_attr(req, &st, 0);
    return;
  }
  Serve(kSetattr);
  const std::string path = PathOf(ino);
  int rc = 0;
  if (to_set & FUSE_SET_ATTR_SIZE) {
    if (fi) {
      rc = ::ftruncate(FdOf(fi), attr->st_size);
    } else {
      int fd = ::openat(g_src, path.c_str(), O_WRONLY | O_NOFOLLOW);
      rc = fd < 0 ? -1 : ::ftruncate(fd, attr->st_size);
      if (fd >= 0) ::close(fd);
    }
  }
  if (rc == 0 && (to_set & FUSE_SET_ATTR_MODE)) rc = ::fchmodat(g_src, path.c_str(), attr->st_mode, 0);
  if (rc == 0 && (to_set & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID))) {
    uid_t u = (to_set & FUSE_SET_ATTR_UID) ? attr->st_uid : uid_t(-1);
    gid_t g = (to_set & FUSE_SET_ATTR_GID) ? attr->st_gid : gid_t(-1);
    rc = ::fchownat(g_src, path.c_str(), u, g, AT_SYMLINK_NOFOLLOW);
  }
  if (rc == 0 && (to_set & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME))) {
    struct timespec tv[2];
    tv[0] = (to_set & FUSE_SET_ATTR_ATIME_NOW) ? timespec{0, UTIME_NOW}
            : (to_set & FUSE_SET_ATTR_ATIME)   ? attr->st_atim
                                               : timespec{0, UTIME_OMIT};
    tv[1] = (to_set & FUSE_SET_ATTR_MTIME_NOW) ? timespec{0, UTIME_NOW}
            : (to_set & FUSE_SET_ATTR_MTIME)   ? attr->st_mtim
                                               : timespec{0, UTIME_OMIT};
    rc = ::utimensat(g_src, path.c_str(), tv, AT_SYMLINK_NOFOLLOW);
  }
  if (rc != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  struct stat st;
  if (::fstatat(g_src, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_attr(req, &st, kTimeout);
}

void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  if (ino == kControlIno) {
    fi->direct_io = 1;
    fi->fh = ~uint64_t{0};
    fuse_reply_open(req, fi);
    return;
  }
  Serve(kOpen);
  int fd = ::openat(g_src, PathOf(ino).c_str(), (fi->flags & ~O_NOFOLLOW) | O_NOFOLLOW);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || NodeOf(st) != ino) {
    // The file this node stood for is gone: a server answers so for a stale handle.
    ::close(fd);
    fuse_reply_err(req, ESTALE);
    return;
  }
  fi->fh = uint64_t(fd);
  fi->keep_cache = 1;  // the pages cached stay across opens, as on a network client
  fuse_reply_open(req, fi);
}

void Create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi) {
  Serve(kCreate);
  const std::string path = Child(parent, name);
  int fd = ::openat(g_src, path.c_str(), fi->flags | O_CREAT | O_NOFOLLOW, mode);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_entry_param e{};
  ::fstat(fd, &e.attr);
  e.ino = NodeOf(e.attr);
  e.generation = Generation(fd, "", AT_EMPTY_PATH);
  {
    std::lock_guard<std::mutex> g(g_mu);
    g_paths[e.ino] = path;
  }
  e.attr_timeout = kTimeout;
  e.entry_timeout = kTimeout;
  fi->fh = uint64_t(fd);
  fi->keep_cache = 1;
  fuse_reply_create(req, &e, fi);
}

void Read(fuse_req_t req, fuse_ino_t ino, size_t n, off_t off, fuse_file_info* fi) {
  if (ino == kControlIno) {
    std::string s = Stats();
    size_t from = std::min(size_t(off), s.size());
    fuse_reply_buf(req, s.data() + from, std::min(n, s.size() - from));
    return;
  }
  Serve(kRead);
  std::vector<char> buf(n);
  ssize_t r = ::pread(FdOf(fi), buf.data(), n, off);
  if (r < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_buf(req, buf.data(), size_t(r));
}

void Write(fuse_req_t req, fuse_ino_t ino, const char* buf, size_t n, off_t off, fuse_file_info* fi) {
  if (ino == kControlIno) {
    std::string s(buf, n);
    if (s.rfind("reset", 0) == 0) {
      for (auto& c : g_count) c = 0;
    } else if (s.rfind("delay ", 0) == 0) {
      g_delay_us = std::atol(s.c_str() + 6);
    } else {
      fuse_reply_err(req, EINVAL);
      return;
    }
    fuse_reply_write(req, n);
    return;
  }
  Serve(kWrite);
  ssize_t r = ::pwrite(FdOf(fi), buf, n, off);
  if (r < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_write(req, size_t(r));
}

void Flush(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  if (ino != kControlIno) Serve(kFlush);
  fuse_reply_err(req, 0);
}

void Release(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  if (ino != kControlIno) {
    Serve(kRelease);
    ::close(FdOf(fi));  // and with it the open's locks
  }
  fuse_reply_err(req, 0);
}

void Fsync(fuse_req_t req, fuse_ino_t, int datasync, fuse_file_info* fi) {
  Serve(kFsync);
  int rc = datasync ? ::fdatasync(FdOf(fi)) : ::fsync(FdOf(fi));
  fuse_reply_err(req, rc == 0 ? 0 : errno);
}

// Byte-range locks: each open has a descriptor of its own here, and its locks
// are that descriptor's open-file-description locks, so every open file of a
// client is an owner of its own.
void Getlk(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, struct flock* fl) {
  Serve(kGetlk);
  fl->l_pid = 0;
  if (::fcntl(FdOf(fi), F_OFD_GETLK, fl) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_lock(req, fl);
}

void Setlk(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, struct flock* fl, int sleep) {
  Serve(kSetlk);
  fl->l_pid = 0;
  int rc = ::fcntl(FdOf(fi), sleep ? F_OFD_SETLKW : F_OFD_SETLK, fl);
  fuse_reply_err(req, rc == 0 ? 0 : errno);
}

void Flock(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, int op) {
  Serve(kSetlk);
  fuse_reply_err(req, ::flock(FdOf(fi), op) == 0 ? 0 : errno);
}

void Unlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
  Serve(kUnlink);
  fuse_reply_err(req, ::unlinkat(g_src, Child(parent, name).c_str(), 0) == 0 ? 0 : errno);
}

void Rmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
  Serve(kDir);
  fuse_reply_err(req, ::unlinkat(g_src, Child(parent, name).c_str(), AT_REMOVEDIR) == 0 ? 0 : errno);
}

void Mkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  Serve(kDir);
  const std::string path = Child(parent, name);
  if (::mkdirat(g_src, path.c_str(), mode) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  ReplyEntry(req, path);
}

void Rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newparent, const char* newname,
            unsigned int flags) {
  Serve(kRename);
  if (flags != 0) {
    fuse_reply_err(req, EINVAL);
    return;
  }
  const std::string from = Child(parent, name), to = Child(newparent, newname);
  struct stat st;
  bool known = ::fstatat(g_src, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (::renameat(g_src, from.c_str(), g_src, to.c_str()) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  if (known) {
    std::lock_guard<std::mutex> g(g_mu);
    g_paths[NodeOf(st)] = to;
  }
  fuse_reply_err(req, 0);
}

void Link(fuse_req_t req, fuse_ino_t ino, fuse_ino_t newparent, const char* newname) {
  Serve(kOther);
  const std::string to = Child(newparent, newname);
  if (::linkat(g_src, PathOf(ino).c_str(), g_src, to.c_str(), 0) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  ReplyEntry(req, to);
}

void Symlink(fuse_req_t req, const char* target, fuse_ino_t parent, const char* name) {
  Serve(kOther);
  const std::string path = Child(parent, name);
  if (::symlinkat(target, g_src, path.c_str()) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  ReplyEntry(req, path);
}

void Readlink(fuse_req_t req, fuse_ino_t ino) {
  Serve(kOther);
  char buf[4096];
  ssize_t r = ::readlinkat(g_src, PathOf(ino).c_str(), buf, sizeof buf - 1);
  if (r < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  buf[r] = 0;
  fuse_reply_readlink(req, buf);
}

// A folder's entries, read whole at its open.
struct DirList {
  std::vector<std::pair<std::string, struct stat>> entries;
};

void Opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Serve(kDir);
  int fd = ::openat(g_src, PathOf(ino).c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    fuse_reply_err(req, errno);
    return;
  }
  auto* list = new DirList;
  while (dirent* e = ::readdir(d)) {
    struct stat st {};
    st.st_ino = e->d_ino;
    st.st_mode = mode_t(e->d_type) << 12;
    list->entries.push_back({e->d_name, st});
  }
  ::closedir(d);
  fi->fh = reinterpret_cast<uint64_t>(list);
  fuse_reply_open(req, fi);
}

void Readdir(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info* fi) {
  Serve(kDir);
  auto* list = reinterpret_cast<DirList*>(fi->fh);
  std::vector<char> buf(size);
  size_t used = 0;
  for (size_t i = size_t(off); i < list->entries.size(); ++i) {
    const auto& [name, st] = list->entries[i];
    size_t need = fuse_add_direntry(req, buf.data() + used, size - used, name.c_str(), &st, off_t(i + 1));
    if (need > size - used) break;
    used += need;
  }
  fuse_reply_buf(req, buf.data(), used);
}

void Releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  Serve(kDir);
  delete reinterpret_cast<DirList*>(fi->fh);
  fuse_reply_err(req, 0);
}

void Fsyncdir(fuse_req_t req, fuse_ino_t ino, int, fuse_file_info*) {
  Serve(kDir);
  int fd = ::openat(g_src, PathOf(ino).c_str(), O_RDONLY | O_DIRECTORY);
  int rc = fd < 0 ? errno : (::fsync(fd) == 0 ? 0 : errno);
  if (fd >= 0) ::close(fd);
  fuse_reply_err(req, rc);
}

void Statfs(fuse_req_t req, fuse_ino_t) {
  Serve(kStatfs);
  struct statvfs st;
  if (::fstatvfs(g_src, &st) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_statfs(req, &st);
}

void Fallocate(fuse_req_t req, fuse_ino_t, int mode, off_t off, off_t len, fuse_file_info* fi) {
  Serve(kOther);
  fuse_reply_err(req, ::fallocate(FdOf(fi), mode, off, len) == 0 ? 0 : errno);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vox_netfs FOLDER MOUNTPOINT [DELAY_US]\n");
    return 2;
  }
  g_src = ::open(argv[1], O_RDONLY | O_DIRECTORY);
  if (g_src < 0) {
    std::perror(argv[1]);
    return 1;
  }
  if (argc > 3) g_delay_us = std::atol(argv[3]);
  fuse_lowlevel_ops ops{};
  ops.init = Init;
  ops.lookup = Lookup;
  ops.forget = Forget;
  ops.forget_multi = ForgetMulti;
  ops.getattr = Getattr;
  ops.setattr = Setattr;
  ops.open = Open;
  ops.create = Create;
  ops.read = Read;
  ops.write = Write;
  ops.flush = Flush;
  ops.release = Release;
  ops.fsync = Fsync;
  ops.getlk = Getlk;
  ops.setlk = Setlk;
  ops.flock = Flock;
  ops.unlink = Unlink;
  ops.rmdir = Rmdir;
  ops.mkdir = Mkdir;
  ops.rename = Rename;
  ops.link = Link;
  ops.symlink = Symlink;
  ops.readlink = Readlink;
  ops.opendir = Opendir;
  ops.readdir = Readdir;
  ops.releasedir = Releasedir;
  ops.fsyncdir = Fsyncdir;
  ops.statfs = Statfs;
  ops.fallocate = Fallocate;

  std::string fsname = std::string("fsname=") + argv[1];
  char* fargv[] = {argv[0], const_cast<char*>("-o"), fsname.data(), nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, fargv);
  fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
  fuse_opt_free_args(&args);
  if (!se) return 1;
  int rc = 1;
  if (fuse_set_signal_handlers(se) == 0) {
    if (fuse_session_mount(se, argv[2]) == 0) {
      // Requests are served side by side, as a server does.
      fuse_loop_config* cfg = fuse_loop_cfg_create();
      rc = fuse_session_loop_mt(se, cfg);
      fuse_loop_cfg_destroy(cfg);
      fuse_session_unmount(se);
    }
    fuse_remove_signal_handlers(se);
  }
  fuse_session_destroy(se);
  return rc == 0 ? 0 : 1;
}
