// The file lock of a file set: the byte-range lock on the journal's lock byte
// that every change (and every read on a network folder) is made under, the
// waits for it and for record holds, and the extra locks, refreshes and flushes
// of a network folder.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/internal/base.h"

namespace vox::store {

// Network file systems.
//
// A network file system's client keeps its own cache of each file and makes it
// agree with the server only at certain points, which differ between systems
// (an NFS client at an open and at a lock; a FUSE mount at an open, or when it
// notices a change of size). So on such a folder the engine makes the client
// agree at the one point that matters, the file lock, and asks the server as
// little as it can: at every lock this machine's cached copy of the data file's
// first page is dropped (no request) and the header read from the server (one
// read). Every change of any file of the set writes a new header last, under
// the lock, so a header equal to the one the kept blocks belong to proves that
// nobody changed any file since: the kept blocks, and this machine's cached
// pages, all read or written under the lock in that state, are still the files'
// content, and nothing else is asked. A different header (or nothing kept yet)
// means another station changed the files: every file of the set, the journal
// too, is refreshed (its cached pages dropped, its size asked of the server
// again) and the kept blocks dropped, so the reads under the lock see what the
// other clients wrote. Reopening the files instead of refreshing them would not
// do: on some FUSE mounts closing any descriptor of a file drops every lock
// taken on it through the mount, the file lock and the holds included. Each
// file written under the lock is flushed with fdatasync before the unlock, so
// that the next station finds the writes on the server whatever the client
// does at an unlock, and a write error surfaces inside the operation instead
// of being lost with the unlock. None of this applies to a local folder, whose
// one page cache all stations share.
//
// Where the mount cannot carry locks to the other clients at all (sshfs, NFS
// with local locks, SMB without byte-range locks), nothing can keep stations on
// different machines apart: the open says so once (the warning hook).
class FileLock {
 public:
  struct WaitState {
    int64_t start = -1, last = 0;
    bool recovering = false;  // the wait passed the limit: recovery is due
    bool told = false;        // the waiting hook was called: the waited hook follows
    WaitState() = default;
    WaitState(const WaitState&) = delete;
    WaitState& operator=(const WaitState&) = delete;
    ~WaitState();  // the operation is over: the waited hook, when told
  };

  // env: the clock, the sleeps and the lock warning; jnl and dat: the journal and
  // the data file as the engine opens and closes them; file(id): the open file of
  // that id (null when not open), of file_count; data_name and dir: for the hooks.
  FileLock(Env* env, const std::unique_ptr<EnvFile>& jnl, const std::unique_ptr<EnvFile>& dat,
           std::function<EnvFile*(int)> file, int file_count, const std::string& data_name,
           const std::string& dir)
      : env_(env),
        jnl_(jnl),
        dat_(dat),
        file_(std::move(file)),
        file_count_(file_count),
        data_name_(data_name),
        dir_(dir) {}

  // Whether the folder is a network folder (decided once per open).
  bool network() const { return network_; }
  void set_network(bool on) { network_ = on; }

  // Takes the byte-range lock on byte off of f. On a local folder the wait is in
  // the kernel, a second at a time, so waiters are served as the system wakes
  // them, not by who polls at the right moment. A network folder's client may
  // not let a signal end a wait in the kernel (a FUSE file system that ignores
  // interrupts), which would keep Ctrl+Break and the wait limit out, so there
  // the lock is tried every 5 to 15 ms, never backing off further.
  void WaitLock(EnvFile* f, uint64_t off, WaitState& w);

  // One step of such a wait: 0 when the lock is taken, EAGAIN after up to a
  // second in the kernel or one poll (Tick done); throws on other errors.
  int WaitStep(EnvFile* f, uint64_t off, WaitState& w);

  // Takes the file lock; on a network folder then drops the cached first page of
  // the data file, so that its header is read from the server, and with
  // refresh_all refreshes every file. Past the wait limit w.recovering is set:
  // the caller recovers once it holds the lock.
  void Lock(WaitState& w, bool refresh_all);

  // Gives up the file lock.
  void Unlock();

  // Refreshes every file of the set and the journal.
  void RefreshAll();

  // Notes a write to file id under the lock (network folders only).
  void MarkWritten(int id) {
    if (!network_) return;
    if (dirty_.size() <= size_t(id)) dirty_.resize(size_t(id) + 1, 0);
    dirty_[size_t(id)] = 1;
  }

  // Flushes the files written under the lock (network folders only).
  void FlushWritten();

  void WarnIfUnlockable();

 private:
  // Milliseconds until the waiting hook is due again.
  int UntilTick(WaitState& w);

  // After each second of waiting: calls the waiting hook (Ctrl+Break) and, past
  // the wait limit, tells of the recovery to come.
  void Tick(WaitState& w);

  Env* env_;
  const std::unique_ptr<EnvFile>& jnl_;
  const std::unique_ptr<EnvFile>& dat_;
  std::function<EnvFile*(int)> file_;
  int file_count_;
  const std::string& data_name_;
  const std::string& dir_;

  bool network_ = false;
  bool locked_ = false;
  std::vector<char> dirty_;           // the files written under the lock
  uint32_t poll_seed_ = 0;            // drawn at the first poll
};

}  // namespace vox::store
