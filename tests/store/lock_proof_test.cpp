// A mount that gives every station's lock to all of them (bindfs forwards all the
// locks of a mount as one owner): the proof at open finds it, the user is told,
// and nothing is written there unless VOXMERIL_TRUST_LOCKS=1 says that the mount
// serves one station only.
#include <cstdlib>

#include "support/net_mounts.h"
#include "store/store_fixture.h"
#include "platform/env.h"
#include "store/internal/format.h"

namespace vox::store::test {
namespace {

TEST_F(StoreTest, AMountWhoseLocksDoNotKeepStationsApartIsToldAndNotWrittenTo) {
  {
    AlbBuffer b{};
    auto alb = NewAlb(b);
    Fill(b, 1, "Before");
    alb->Add();
  }
  // bindfs forwards all the locks of one mount as a single owner.
  vox::test::NetMounts mounts(dir_, 1, {"bindfs", "-f", "--multithreaded", "--enable-lock-forwarding"}, {},
                              "bindfs is not installed (scripts/setup.sh installs it)");
  if (!mounts.skip.empty()) GTEST_SKIP() << mounts.skip;
  ::unsetenv("VOXMERIL_TRUST_LOCKS");
  Env* env = platform::DefaultEnv();

  // The proof itself: a local folder keeps two holders apart, the mount does not.
  bool apart = false;
  ASSERT_EQ(env->LocksKeepApart(Path("VOXMERIL.JNL"), fmt::kProbeByte, &apart), 0);
  EXPECT_TRUE(apart);
  const std::string on_mount = mounts.point[0];
  ASSERT_EQ(env->LocksKeepApart(on_mount + "/VOXMERIL.JNL", fmt::kProbeByte, &apart), 0);
  EXPECT_FALSE(apart);

  HookRecorder hooks;
  std::vector<std::string> told;
  GetHooks().notice = [&](const std::string&, const std::vector<std::string>& lines) {
    for (const auto& l : lines) told.push_back(l);
  };
  const std::string before = vox::test::FileText(Path("VOXMERIL.DAT"));
  {
    AlbBuffer b{};
    DataFile alb(catalogue::AlbDecl(), b.record(), b.NOTES, on_mount);
    alb.Open();
    EXPECT_EQ(ErrorCode(), 0);  // reading stays possible
    ASSERT_FALSE(told.empty());
    EXPECT_NE(told[1].find("do not keep two stations apart"), std::string::npos) << told[1];
    alb.Get(1);
    EXPECT_EQ(Trim(b.GROUP_NAME, 30), "Before");
    Fill(b, 2, "Refused");
    EXPECT_THROW(alb.Add(), ProgramExit);
    std::string report;
    for (const auto& l : hooks.report) report += l + "\n";
    EXPECT_NE(report.find("VOXMERIL_TRUST_LOCKS=1"), std::string::npos) << report;
  }
  EXPECT_EQ(vox::test::FileText(Path("VOXMERIL.DAT")), before);

  // One station on the mount, trusted: it writes.
  ::setenv("VOXMERIL_TRUST_LOCKS", "1", 1);
  AlbBuffer b{};
  DataFile alb(catalogue::AlbDecl(), b.record(), b.NOTES, on_mount);
  alb.Open();
  Fill(b, 2, "Trusted");
  alb.Add();
  EXPECT_EQ(ErrorCode(), 0);
  EXPECT_EQ(hooks.fatal_calls, 1);
  ::unsetenv("VOXMERIL_TRUST_LOCKS");
}

}  // namespace
}  // namespace vox::store::test
