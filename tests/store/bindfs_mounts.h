// Two bindfs mounts of one folder: a mount that forwards byte-range locks to the
// folder below, but all the locks of one mount as a single owner, so that two
// stations on one mount are not kept apart. The test of the start-up proof of
// locks runs on it.
//
// The mounts are made in a private mount namespace of the test process, so that
// no other process ever sees them and none outlives the test: the namespace goes
// with the process, and bindfs (run in the foreground) is killed when the test
// process dies. Where FUSE or bindfs is missing, or the namespace or a mount
// cannot be made, `skip` says why.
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
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace vox::store::test {

class BindfsMounts {
 public:
  // Mounts `folder` at folder + ".m1" and folder + ".m2".
  explicit BindfsMounts(const std::string& folder) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      skip = "/dev/fuse is missing or not usable here";
      return;
    }
    if (!Found("bindfs")) {
      skip = "bindfs is not installed (scripts/setup.sh installs it)";
      return;
    }
    if (::unshare(CLONE_NEWNS) != 0) {
      skip = std::string("no private mount namespace: unshare: ") + std::strerror(errno);
      return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      skip = std::string("mounts cannot be made private: ") + std::strerror(errno);
      return;
    }
    for (int i = 0; i < 2; ++i) {
      point[i] = folder + ".m" + std::to_string(i + 1);
      std::filesystem::create_directories(point[i]);
      pid_[i] = Start(folder, point[i]);
      if (pid_[i] < 0 || !Mounted(point[i])) {
        skip = "bindfs could not mount " + point[i];
        return;
      }
    }
  }

  ~BindfsMounts() {
    ::unsetenv("VOXMERIL_TRUST_LOCKS");
    for (int i = 0; i < 2; ++i) {
      if (pid_[i] > 0) {
        ::kill(pid_[i], SIGTERM);
        int st = 0;
        ::waitpid(pid_[i], &st, 0);
      }
      if (!point[i].empty()) {
        ::umount2(point[i].c_str(), MNT_DETACH);
        std::error_code ec;
        std::filesystem::remove(point[i], ec);
      }
    }
  }

  BindfsMounts(const BindfsMounts&) = delete;
  BindfsMounts& operator=(const BindfsMounts&) = delete;

  std::string skip;      // empty when both mounts are there
  std::string point[2];  // the two mount points

 private:
  static bool Found(const char* prog) {
    for (const char* d : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
      if (::access((std::string(d) + prog).c_str(), X_OK) == 0) return true;
    return false;
  }

  static pid_t Start(const std::string& from, const std::string& to) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::execlp("bindfs", "bindfs", "-f", "--multithreaded", "--enable-lock-forwarding", from.c_str(),
             to.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }

  bool Mounted(const std::string& p) {
    constexpr long kFuseMagic = 0x65735546;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      struct statfs sf;
      if (::statfs(p.c_str(), &sf) == 0 && long(sf.f_type) == kFuseMagic) return true;
      int st = 0;
      for (int i = 0; i < 2; ++i) {
        if (pid_[i] > 0 && ::waitpid(pid_[i], &st, WNOHANG) == pid_[i]) {
          pid_[i] = -1;  // bindfs gave up
          return false;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  pid_t pid_[2] = {-1, -1};
};

}  // namespace vox::store::test
