// The system's Env: waits for a byte-range lock that end when the time is up or
// when the holder lets go, views of a file's first bytes that follow every write
// and survive the file being cut short, and the mounts whose locks never reach
// other machines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "platform/env.h"
#include "support/temp_dir.h"

namespace vox::platform {
namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t0) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

TEST(EnvTest, LockWaitEndsWhenTheTimeIsUpOrTheHolderLetsGo) {
  vox::test::TempDir tmp("voxenv");
  const std::string path = (tmp.path() / "locked").string();
  Env* env = DefaultEnv();
  std::unique_ptr<EnvFile> holder, waiter;
  ASSERT_EQ(env->Open(path, OpenMode::kCreate, &holder), 0);
  ASSERT_EQ(env->Open(path, OpenMode::kExisting, &waiter), 0);
  const uint64_t off = uint64_t{1} << 40;

  ASSERT_EQ(holder->LockWait(off, 0), 0);  // free: taken at once
  auto t0 = Clock::now();
  EXPECT_EQ(waiter->LockWait(off, 150), EAGAIN);  // two handles exclude each other
  long waited = MsSince(t0);
  EXPECT_GE(waited, 140);
  EXPECT_LT(waited, 2000);  // the wait in the kernel was ended, not left blocking

  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    holder->Unlock(off);
  });
  t0 = Clock::now();
  EXPECT_EQ(waiter->LockWait(off, 5000), 0);
  EXPECT_LT(MsSince(t0), 4000);  // served when let go, not at the end of the time
  release.join();
  bool locked = true;
  EXPECT_EQ(holder->LockedElsewhere(off, &locked), 0);
  EXPECT_TRUE(locked);
  EXPECT_EQ(holder->TryLock(off), EAGAIN);
  EXPECT_EQ(holder->Refresh(), 0);  // harmless on a local file
  waiter.reset();
  holder.reset();
}

// A view shows what another handle writes, at once; a file cut short below it
// reads as zeros instead of raising SIGBUS, and the view asked again after the
// file grew back shows the new bytes. A SIGBUS that is no view's still goes to
// the handler that was there before (the system's: the process dies; under the
// sanitizers theirs, which reports and exits), never swallowed.
TEST(EnvTest, AViewFollowsWritesAndAFileCutShortReadsAsZeros) {
  vox::test::TempDir tmp("voxenv");
  const std::string path = (tmp.path() / "viewed").string();
  Env* env = DefaultEnv();
  std::unique_ptr<EnvFile> reader, writer;
  ASSERT_EQ(env->Open(path, OpenMode::kCreate, &reader), 0);
  ASSERT_EQ(env->Open(path, OpenMode::kExisting, &writer), 0);
  std::string page(4096, 'a');
  ASSERT_EQ(writer->Write(0, page.data(), page.size()), 0);
  const volatile uint8_t* v = reader->View(64);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v[0], 'a');
  ASSERT_EQ(writer->Write(0, "bc", 2), 0);
  EXPECT_EQ(v[0], 'b');
  EXPECT_EQ(v[1], 'c');

  ASSERT_EQ(writer->Truncate(0), 0);
  EXPECT_EQ(v[0], 0);  // no signal
  EXPECT_EQ(v[63], 0);
  ASSERT_EQ(writer->Write(0, "xyz", 3), 0);
  v = reader->View(64);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v[0], 'x');
  EXPECT_EQ(v[2], 'z');

  // Another mapping past the end of a file is not a view: the process dies.
  EXPECT_EXIT(
      {
        std::unique_ptr<EnvFile> f;
        env->Open(path, OpenMode::kExisting, &f);
        f->View(64);  // the handler is in place
        ::truncate(path.c_str(), 0);
        int fd = ::open(path.c_str(), O_RDONLY);
        auto* p = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
        std::exit(p[0] == 0 ? 0 : 1);
      },
      [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }, "");
}

// A SIGBUS that is no view's reaches a handler that was there before the views,
// as the terminal's is (which restores the screen and raises the signal again
// with its own handling reset): the process ends by the signal, once.
void TerminalLikeHandler(int sig) {
  const char said[] = "restored\n";
  [[maybe_unused]] ssize_t w = ::write(2, said, sizeof said - 1);
  ::raise(sig);
}

TEST(EnvDeathTest, AFaultThatIsNoViewsGoesToTheHandlerBefore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no view made yet
  vox::test::TempDir tmp("voxenv");
  const std::string path = (tmp.path() / "other").string();
  EXPECT_EXIT(
      {
        struct sigaction sa {};
        sigemptyset(&sa.sa_mask);
        sa.sa_handler = TerminalLikeHandler;
        sa.sa_flags = SA_RESETHAND;
        ::sigaction(SIGBUS, &sa, nullptr);
        std::unique_ptr<EnvFile> f;
        DefaultEnv()->Open(path, OpenMode::kCreate, &f);
        f->View(64);  // the views' handler goes in front
        int fd = ::open(path.c_str(), O_RDONLY);
        auto* p = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
        std::exit(p[0] == 0 ? 0 : 1);
      },
      ::testing::KilledBySignal(SIGBUS), "^restored\n$");
}

TEST(EnvTest, MountsWhoseLocksCannotReachOtherMachines) {
  struct Case {
    const char *type, *source, *options;
    bool warned;
  };
  const Case cases[] = {
      {"fuse.sshfs", "user@host:/music", "rw,relatime,user_id=0,group_id=0", true},
      {"fuse", "sshfs#user@host:/music", "rw", true},
      {"fuse.bindfs", "/srv/music", "rw,allow_other", false},
      {"nfs4", "server:/music", "rw,relatime,vers=4.2,local_lock=none", false},
      {"nfs", "server:/music", "rw,vers=3,nolock,local_lock=all", true},
      {"nfs4", "server:/music", "rw,vers=4.1,local_lock=posix", true},
      {"nfs4", "server:/music", "rw,local_lock=flock", false},  // byte-range locks still reach the server
      {"cifs", "//server/music", "rw,vers=3.1.1,nobrl", true},
      {"cifs", "//server/music", "rw,vers=3.1.1,nobrlx", false},
      {"smb3", "//server/music", "rw,nobrl,cache=strict", true},
      {"ext4", "/dev/sda1", "rw,relatime", false},
  };
  for (const Case& c : cases) {
    std::string why = MountLockWarning(c.type, c.source, c.options);
    EXPECT_EQ(!why.empty(), c.warned) << c.type << " " << c.options << ": " << why;
  }
}

}  // namespace
}  // namespace vox::platform
