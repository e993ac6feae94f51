// The operating system beneath the file engine: files read and written at an
// offset, flushed to stable storage, renamed and removed; byte-range locks that
// the system drops when the process dies, waited for in the kernel; sleeping and
// a millisecond clock. Tests put a fault-injecting Env in its place.
#pragma once

#include <cstddef>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

namespace vox::platform {

// Which file a name or an open file is (device and inode).
struct FileId {
  uint64_t dev = 0, ino = 0;
  bool operator==(const FileId&) const = default;
};

// Every call returns 0 or an errno value.
class EnvFile {
 public:
  virtual ~EnvFile() = default;
  // Reads up to n bytes at off; *got is what was read (less at the end of the file).
  virtual int Read(uint64_t off, void* buf, size_t n, size_t* got) = 0;
  virtual int Write(uint64_t off, const void* buf, size_t n) = 0;
  virtual int Sync() = 0;  // data to stable storage (fdatasync)
  virtual int Size(uint64_t* size) = 0;  // as this machine knows it (see Refresh)
  virtual int Truncate(uint64_t size) = 0;
  // Exclusive lock of the one byte at off, never blocking: EAGAIN when another
  // holder (another process, or another handle in this process) has it.
  virtual int TryLock(uint64_t off) = 0;
  // The same lock, waiting in the kernel for at most wait_ms milliseconds: EAGAIN
  // when the byte is still held elsewhere then. Waiters are served in the order
  // the system wakes them, not by polling, so none loses every race.
  virtual int LockWait(uint64_t off, int wait_ms) = 0;
  virtual int Unlock(uint64_t off) = 0;
  // *locked: another holder has the byte at off (the caller's own lock does not count).
  virtual int LockedElsewhere(uint64_t off, bool* locked) = 0;
  // A read-only view of the file's first n bytes (at most a page), read without
  // a system call, that shows every write any process on this machine made to
  // them: the page of the system's page cache itself. Null where there is none;
  // never meant for a network folder, whose clients cache on their own. Reading
  // it never raises a signal: once another process has cut the file short below
  // the view, it reads as zeros, and the next call maps the file again.
  virtual const volatile uint8_t* View(size_t n) {
    (void)n;
    return nullptr;
  }
  // Makes the next reads see what other clients of a network folder wrote to the
  // file: drops this machine's cached pages of it and asks the server for its
  // size again. Never closes a descriptor (that could drop locks). Nothing to do
  // on a local folder.
  virtual int Refresh() { return 0; }
  // Drops this machine's cached pages of [off, off + n) without asking the
  // server anything, so that the next read of them goes to the server. Nothing
  // to do on a local folder.
  virtual int DropCached(uint64_t off, uint64_t n) {
    (void)off;
    (void)n;
    return 0;
  }
  // Which file this is (fstat); ENOSYS where that cannot be told.
  virtual int Identity(FileId* id) {
    (void)id;
    return ENOSYS;
  }
};

enum class OpenMode {
  kExisting,  // read-write, must exist
  kCreate,    // read-write, created empty when missing
  kTruncate,  // read-write, created or emptied
  kAppend,    // read-write, created when missing; every write goes to the end
  kReadOnly,  // read only, must exist; its locks are shared ones, which keep
              // writers out but not other readers
};

// Paths name a file in a folder. The folder part may lead through links; the
// file itself is never a link (ELOOP) and never anything but a regular file
// (ENXIO): a name planted in a shared folder is refused, not written through.
class Env {
 public:
  virtual ~Env() = default;
  virtual int Open(const std::string& path, OpenMode mode, std::unique_ptr<EnvFile>* file) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int Unlink(const std::string& path) = 0;
  virtual int SyncDir(const std::string& dir) = 0;
  virtual bool Exists(const std::string& path) = 0;
  // Which file the name stands for now, and its size, without following a link
  // at its last component (a link is a file of its own); ENOENT when there is
  // none, ENOSYS where that cannot be told. A network client answers from what
  // it holds of the name and the file while that is fresh (its attribute cache),
  // without asking the server each time.
  virtual int NameIdentity(const std::string& path, FileId* id, uint64_t* size) {
    (void)path;
    (void)id;
    (void)size;
    return ENOSYS;
  }
  virtual void SleepMs(int ms) = 0;
  virtual int64_t NowMs() = 0;  // monotonic
  // Whether the files in dir are served to every station from this machine's one
  // page cache (a local disk or a memory file system), so that a read made without
  // the file lock sees every write another station has completed. False on network
  // and cluster file systems (NFS, SMB, ...), whose clients cache on their own: the
  // engine then reads only under the lock. False when it cannot tell.
  virtual bool SharedPageCache(const std::string& dir) {
    (void)dir;
    return false;
  }
  // Why the files in dir cannot be kept apart between machines, when that can be
  // told from the mount: byte-range locks there never reach the other clients
  // (sshfs, an NFS mount with local locks only, an SMB mount without byte-range
  // locks). Empty when nothing is known against the folder.
  virtual std::string LockWarning(const std::string& dir) {
    (void)dir;
    return {};
  }
  // Proves that byte-range locks on the file at path keep two holders apart:
  // one holder takes the byte at off, and another (a second open of the file,
  // or a child process where locks belong to the process) must then be refused
  // it. A file system that forwards all the locks of a mount as one owner
  // fails. *apart is true when the proof holds, or when another holder had the
  // byte all along (which also shows that the locks exclude). A test Env that
  // does not say otherwise keeps holders apart.
  virtual int LocksKeepApart(const std::string& path, uint64_t off, bool* apart) {
    (void)path;
    (void)off;
    *apart = true;
    return 0;
  }
};

// Whether the user has said to trust a folder's locks that LocksKeepApart does
// not prove (VOXMERIL_TRUST_LOCKS=1): a mount that forwards every lock as one
// owner, used by one station only.
bool TrustLocks();

Env* DefaultEnv();

// The reason a mount of this type, source and options (mount and super options,
// comma-separated) cannot carry byte-range locks to the other clients; empty when
// none is known.
std::string MountLockWarning(const std::string& type, const std::string& source,
                             const std::string& options);

}  // namespace vox::platform
