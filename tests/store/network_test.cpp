// Network file systems: every file of the set is locked while the file lock is
// held and then refreshed (the client's cached pages dropped and the size asked
// again), each file written is flushed before its unlock, and nothing read in one operation is
// trusted in the next. A local folder keeps the one lock and no extra flushes.
#include <fcntl.h>
#include <unistd.h>

#include "catalogue/files.h"
#include "fault_env.h"
#include "store/internal/format.h"
#include "store_fixture.h"

namespace vox::store::test {
namespace {

const std::vector<std::string> kSet = {"VOXMERIL.DAT", "VOXMERIL.MEM", "VOXMERIL.K01",
                                       "VOXMERIL.K02", "VOXMERIL.K03"};

// The events of one operation, checked against the locking and flushing rules.
// others_fresh: the other files must be refreshed too (another station changed
// the files since this one's last operation), else only the data file.
void CheckOperation(const std::vector<std::string>& ev, bool network, const std::string& what,
                    bool others_fresh = false) {
  auto first = [&](const std::string& e) {
    for (size_t i = 0; i < ev.size(); ++i)
      if (ev[i] == e) return long(i);
    return -1L;
  };
  auto last = [&](const std::string& e) {
    for (size_t i = ev.size(); i-- > 0;)
      if (ev[i] == e) return long(i);
    return -1L;
  };
  const std::string jat = " at " + std::to_string(fmt::kFileLockByte),
                    at = " at " + std::to_string(fmt::kCoherenceByte);
  long jlock = first("lock VOXMERIL.JNL" + jat), junlock = last("unlock VOXMERIL.JNL" + jat);
  if (!network && ev.empty()) return;  // served without the lock
  ASSERT_GE(jlock, 0) << what;
  ASSERT_GT(junlock, jlock) << what;
  if (network) {
    long jrefresh = first("refresh VOXMERIL.JNL");
    if (others_fresh) {
      EXPECT_GT(jrefresh, jlock) << what << ": journal not refreshed under the lock";
    } else {
      EXPECT_LT(jrefresh, 0) << what << ": journal refreshed though nothing changed";
    }
  }
  for (const auto& name : kSet) {
    long lock = first("lock " + name + at), unlock = last("unlock " + name + at);
    long wrote = last("write " + name), synced = last("sync " + name);
    long refreshed = first("refresh " + name);
    if (!network) {
      EXPECT_LT(lock, 0) << what << ": " << name << " locked on a local folder";
      EXPECT_LT(refreshed, 0) << what << ": " << name << " refreshed on a local folder";
      if (wrote >= 0) {
        EXPECT_LT(synced, 0) << what << ": " << name << " flushed on a local folder";
      }
      continue;
    }
    EXPECT_GT(lock, jlock) << what << ": " << name << " not locked after the journal";
    EXPECT_GT(unlock, lock) << what << ": " << name;
    EXPECT_LT(unlock, junlock) << what << ": " << name << " unlocked after the journal";
    // The data file is refreshed once every file is locked, the others too when
    // another station changed them; before anything is read or written.
    if (name == "VOXMERIL.DAT" || others_fresh) {
      EXPECT_GT(refreshed, first("lock VOXMERIL.K03" + at)) << what << ": " << name;
      if (wrote >= 0) {
        EXPECT_LT(refreshed, first("write " + name)) << what << ": " << name << " written before its refresh";
      }
    } else {
      EXPECT_LT(refreshed, 0) << what << ": " << name << " refreshed though nothing changed";
    }
    if (wrote >= 0) {
      EXPECT_GT(wrote, lock) << what << ": " << name << " written before its lock";
      EXPECT_GT(synced, wrote) << what << ": " << name << " not flushed after its last write";
      EXPECT_LT(synced, unlock) << what << ": " << name << " flushed only after its unlock";
    }
  }
}

class NetworkTest : public StoreTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NetworkTest, EveryFileLockedWithTheJournalAndFlushedBeforeTheUnlock) {
  bool network = GetParam();
  {
    AlbBuffer b{};
    auto seed = NewAlb(b);
    for (int16_t n = 1; n <= 3; ++n) {
      Fill(b, n, "Artist " + std::to_string(n), "Name", 'R', "notes");
      seed->Add();
    }
  }
  FaultEnv env;
  env.SetSharedPageCache(!network);
  AlbBuffer b{};
  auto f = NewAlb(b, &env);

  struct Case {
    const char* what;
    std::function<void()> prepare, op;
    bool writes;
  };
  std::vector<Case> cases = {
      {"add", [&] { Fill(b, 9, "Added", "X", 'T', "new"); }, [&] { f->Add(); }, true},
      {"get", [] {}, [&] { f->Get(2); }, false},
      {"put", [&] { SetText(b.GROUP_NAME, 30, "Changed"); }, [&] { f->Put(); }, true},
      {"hold and get", [&] { f->Hold(); }, [&] { f->Get(1); }, false},
      {"delete", [] {}, [&] { f->Delete(); }, true},
      {"end of file", [&] { f->SetOrder(2); }, [&] { f->Eof(); }, false},
  };
  for (const auto& c : cases) {
    c.prepare();
    env.Trace(true);
    c.op();
    EXPECT_EQ(ErrorCode(), 0) << c.what;
    CheckOperation(env.events(), network, c.what);
    bool any_write = false;
    for (const auto& e : env.events()) any_write |= e.rfind("write VOXMERIL.DAT", 0) == 0;
    EXPECT_EQ(any_write, c.writes) << c.what;
    env.Trace(false);
  }
  // Another station's change: the next operation refreshes every file and sees it.
  {
    AlbBuffer ob{};
    auto other = NewAlb(ob);
    other->Get(2);  // record 1 was deleted above
    SetText(ob.GROUP_NAME, 30, "By the other");
    other->Put();
    ASSERT_EQ(ErrorCode(), 0);
  }
  env.Trace(true);
  f->Get(2);
  EXPECT_EQ(Trim(b.GROUP_NAME, 30), "By the other");
  CheckOperation(env.events(), network, "get after another station's put", true);
  env.Trace(false);
  EXPECT_TRUE(f->CheckIntegrity().empty());
}

INSTANTIATE_TEST_SUITE_P(Folders, NetworkTest, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "Network" : "Local");
});

// A folder whose mount cannot carry locks to other machines: the open says so
// once in the run, whichever file finds it first, and works on.
TEST_F(StoreTest, UnlockableMountIsReportedOnceAtOpen) {
  {
    AlbBuffer b{};
    NewAlb(b);
  }
  std::vector<std::vector<std::string>> shown;
  Hooks saved = GetHooks();
  GetHooks().notice = [&](const std::string&, const std::vector<std::string>& lines) { shown.push_back(lines); };
  FaultEnv env;
  env.SetSharedPageCache(false);
  env.SetLockWarning("sshfs has no file locks");
  AlbBuffer b{};
  CtlBuffer c{};
  DataFile alb(catalogue::AlbDecl(), b.record(), b.NOTES, dir_, &env);
  DataFile ctl(catalogue::CtlDecl(), c.record(), nullptr, dir_, &env);
  alb.Open();
  EXPECT_EQ(ErrorCode(), 0);
  ctl.Create();
  ctl.Open();
  EXPECT_EQ(ErrorCode(), 0);
  alb.Close();
  alb.Open();
  GetHooks() = saved;
  ASSERT_EQ(shown.size(), 1u);
  std::string text;
  for (const auto& l : shown[0]) text += l + "\n";
  EXPECT_NE(text.find("VOXMERIL.DAT"), std::string::npos) << text;
  EXPECT_NE(text.find("(sshfs has no file locks)"), std::string::npos) << text;
  EXPECT_NE(text.find("overwrite each other's changes"), std::string::npos) << text;
}

}  // namespace
}  // namespace vox::store::test
