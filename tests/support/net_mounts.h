// Mounts of one folder through the file-server stand-in (tests/netfs): each mount
// is a client machine with its own page cache, whose byte-range locks reach the
// folder below with one owner per open file, and whose every request to the
// "server" is counted and may be delayed.
//
// The mounts are made in a private mount namespace of the calling process, so
// that no other process sees them and none outlives it: the namespace goes with
// the process, and the stand-in (run in the foreground) is killed when the
// process dies. Where FUSE or the stand-in is missing, or the namespace or a
// mount cannot be made, `skip` says why.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace vox::test {

class NetMounts {
 public:
  // Mounts `folder` at folder + ".m1", ".m2", ... (count mounts), each request
  // delayed by delay_us microseconds. netfs: the stand-in's program.
  NetMounts(const std::string& folder, int count, const std::string& netfs, long delay_us = 0)
      : NetMounts(folder, count, {netfs}, {std::to_string(delay_us)},
                  netfs + " is not built (it needs libfuse3-dev, which scripts/setup.sh installs)") {}

  // The same mounts through another FUSE program run in the foreground:
  // `before`, the folder, the mount point, `after`. missing: why it is skipped
  // when before[0] cannot be run.
  NetMounts(const std::string& folder, int count, const std::vector<std::string>& before,
            const std::vector<std::string>& after, const std::string& missing) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      skip = "/dev/fuse is missing or not usable here";
      return;
    }
    if (!Runnable(before[0])) {
      skip = missing;
      return;
    }
    if (!Private(&skip)) return;
    for (int i = 0; i < count; ++i) {
      point.push_back(folder + ".m" + std::to_string(i + 1));
      std::filesystem::create_directories(point.back());
      std::vector<std::string> argv = before;
      argv.push_back(folder);
      argv.push_back(point.back());
      argv.insert(argv.end(), after.begin(), after.end());
      pid_.push_back(Start(argv));
      if (pid_.back() < 0 || !Mounted(point.back())) {
        skip = before[0] + " could not mount " + point.back();
        return;
      }
    }
  }

  ~NetMounts() {
    for (size_t i = 0; i < point.size(); ++i) {
      ::umount2(point[i].c_str(), MNT_DETACH);
      if (i < pid_.size() && pid_[i] > 0) {
        ::kill(pid_[i], SIGTERM);
        int st = 0;
        ::waitpid(pid_[i], &st, 0);
      }
      std::error_code ec;
      std::filesystem::remove(point[i], ec);
    }
  }

  NetMounts(const NetMounts&) = delete;
  NetMounts& operator=(const NetMounts&) = delete;

  // The requests mount i served since its last reset, by kind ("read", "setlk",
  // ...; "total" for all).
  std::map<std::string, long> Counts(size_t i = 0) const {
    std::map<std::string, long> out;
    std::ifstream in(point[i] + "/.netfs");
    std::string kind;
    long n = 0;
    while (in >> kind >> n) out[kind] = n;
    return out;
  }
  void Reset(size_t i = 0) const { Control(i, "reset"); }
  void SetDelay(long us, size_t i = 0) const { Control(i, "delay " + std::to_string(us)); }

  std::string skip;                // empty when every mount is there
  std::vector<std::string> point;  // the mount points

  // Makes the mounts of this process private to it (once).
  static bool Private(std::string* why) {
    static std::string failed = [] {
      if (::unshare(CLONE_NEWNS) != 0) return std::string("no private mount namespace: unshare: ") + std::strerror(errno);
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mounts cannot be made private: ") + std::strerror(errno);
      return std::string();
    }();
    *why = failed;
    return failed.empty();
  }

 private:
  void Control(size_t i, const std::string& what) const {
    std::ofstream out(point[i] + "/.netfs");
    out << what << std::flush;
  }

  // A program named with a slash must be there; a bare name is looked for along PATH.
  static bool Runnable(const std::string& prog) {
    if (prog.find('/') != std::string::npos) return ::access(prog.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
      size_t end = std::min(dirs.find(':', at), dirs.size());
      if (::access((dirs.substr(at, end - at) + "/" + prog).c_str(), X_OK) == 0) return true;
      at = end + 1;
    }
    return false;
  }

  static pid_t Start(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives its user
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }

  bool Mounted(const std::string& p) {
    constexpr long kFuseMagic = 0x65735546;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      struct statfs sf;
      if (::statfs(p.c_str(), &sf) == 0 && long(sf.f_type) == kFuseMagic) return true;
      int st = 0;
      if (::waitpid(pid_.back(), &st, WNOHANG) == pid_.back()) {
        pid_.back() = -1;  // the program gave up
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::vector<pid_t> pid_;
};

}  // namespace vox::test
