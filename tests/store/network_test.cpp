// Network file systems: every operation takes the one file lock and reads the
// data file's header from the server (its cached first page dropped first); the
// files are refreshed only after another station's change; each file written
// is flushed before the unlock; a pass is read in a few locked chunks. A local
// folder keeps the one lock, no refresh and no extra flushes.
#include <fcntl.h>
#include <unistd.h>

#include "catalogue/files.h"
#include "fault_env.h"
#include "store/internal/format.h"
#include "store_fixture.h"

namespace vox::store::test {
namespace {

const std::vector<std::string> kSet = {"VOXMERIL.DAT", "VOXMERIL.MEM", "VOXMERIL.K01",
                                       "VOXMERIL.K02", "VOXMERIL.K03", "VOXMERIL.JNL"};

// The events of one operation, checked against the locking and flushing rules.
// others_fresh: every file must be refreshed (another station changed the
// files since this one's last operation), else none.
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
  const std::string jat = " at " + std::to_string(fmt::kFileLockByte);
  long jlock = first("lock VOXMERIL.JNL" + jat), junlock = last("unlock VOXMERIL.JNL" + jat);
  if (!network && ev.empty()) return;  // served without the lock
  ASSERT_GE(jlock, 0) << what;
  ASSERT_GT(junlock, jlock) << what;
  // The one lock: no other file is locked, only holds on the data file.
  for (const auto& e : ev) {
    if (e.rfind("lock ", 0) != 0 || e == "lock VOXMERIL.JNL" + jat ||
        e == "lock VOXMERIL.JNL at " + std::to_string(fmt::kGateByte))
      continue;
    EXPECT_EQ(e.rfind("lock VOXMERIL.DAT at ", 0), 0u) << what << ": " << e;
    EXPECT_GT(std::stoull(e.substr(e.rfind(' ') + 1)), fmt::kHoldBase) << what << ": " << e;
  }
  long first_io = -1;
  for (size_t i = 0; i < ev.size() && first_io < 0; ++i)
    if (ev[i].rfind("write ", 0) == 0) first_io = long(i);
  for (const auto& name : kSet) {
    long wrote = last("write " + name), synced = last("sync " + name);
    long refreshed = first("refresh " + name);
    if (!network) {
      EXPECT_LT(refreshed, 0) << what << ": " << name << " refreshed on a local folder";
      EXPECT_LT(first("drop " + name), 0) << what << ": " << name;
      if (wrote >= 0 && name != "VOXMERIL.JNL") {
        EXPECT_LT(synced, 0) << what << ": " << name << " flushed on a local folder";
      }
      continue;
    }
    if (others_fresh) {
      EXPECT_GT(refreshed, jlock) << what << ": " << name << " not refreshed under the lock";
      if (first_io >= 0) {
        EXPECT_LT(refreshed, first_io) << what << ": " << name << " refreshed after a write";
      }
    } else {
      EXPECT_LT(refreshed, 0) << what << ": " << name << " refreshed though nothing changed";
    }
    if (wrote >= 0) {
      EXPECT_GT(wrote, jlock) << what << ": " << name << " written before the lock";
      EXPECT_GT(synced, wrote) << what << ": " << name << " not flushed after its last write";
      EXPECT_LT(synced, junlock) << what << ": " << name << " flushed only after the unlock";
    }
  }
  if (network && !others_fresh) {
    // The header is read from the server: its cached page dropped under the lock.
    long drop = first("drop VOXMERIL.DAT");
    EXPECT_GT(drop, jlock) << what << ": the data file's header not read afresh";
    if (first_io >= 0) {
      EXPECT_LT(drop, first_io) << what;
    }
  }
}

class NetworkTest : public StoreTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NetworkTest, OneLockHeaderReadAfreshAndWrittenFilesFlushedBeforeTheUnlock) {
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

// A pass on a network folder: a few locked chunks, not one locked operation per
// record; a pass that starts after another station's change shows it, also
// when this station's last pass had read everything already.
TEST_F(StoreTest, NetworkPassIsReadInFewLockedChunksAndSeesFinishedChanges) {
  constexpr int kRecords = 3000;
  {
    AlbBuffer b{};
    auto seed = NewAlb(b);
    std::vector<uint8_t> recs;
    std::vector<char> notes;
    for (int n = 1; n <= kRecords; ++n) {
      Fill(b, int16_t(n), "Artist " + std::to_string(n * 7919 % kRecords), "Name", 'R', "notes");
      recs.insert(recs.end(), b.record(), b.record() + catalogue::AlbDecl().record_len());
      notes.insert(notes.end(), b.NOTES, b.NOTES + 160);
    }
    std::vector<int> codes(kRecords);
    for (int at = 0; at < kRecords;)
      at += seed->AddBatch(recs.data() + size_t(at) * catalogue::AlbDecl().record_len(),
                           notes.data() + size_t(at) * 160, kRecords - at, codes.data() + at);
  }
  FaultEnv env;
  env.SetSharedPageCache(false);
  AlbBuffer b{};
  auto f = NewAlb(b, &env);
  auto pass = [&](int order, std::string* last_artist) {
    f->SetOrder(order);
    int seen = 0;
    while (!f->Eof()) {
      f->Next();
      if (ErrorCode() != 0) break;
      ++seen;
      if (int(b.TAPE_NUM) == 17) *last_artist = Trim(b.GROUP_NAME, 30);
    }
    return seen;
  };
  for (int order : {0, int(catalogue::kGrpKey)}) {
    int before = env.lock_calls();
    std::string artist;
    EXPECT_EQ(pass(order, &artist), kRecords) << order;
    EXPECT_LE(env.lock_calls() - before, 4) << "order " << order << ": locked operations in one pass";
    // Another station changes record 17; the next pass shows it though nothing
    // it reads is missing from the kept blocks.
    {
      AlbBuffer ob{};
      auto other = NewAlb(ob);
      other->Get(17);
      SetText(ob.GROUP_NAME, 30, "Changed " + std::to_string(order));
      other->Put();
      ASSERT_EQ(ErrorCode(), 0);
    }
    EXPECT_EQ(pass(order, &artist), kRecords);
    EXPECT_EQ(artist, "Changed " + std::to_string(order));
  }
  // After the end of a pass an end-of-file test asks again: a record added
  // meanwhile by another station follows.
  {
    AlbBuffer ob{};
    auto other = NewAlb(ob);
    Fill(ob, int16_t(kRecords + 1), "Late", "Name", 'R', "notes");
    other->Add();
  }
  ASSERT_FALSE(f->Eof());
  f->Next();
  EXPECT_EQ(Trim(b.GROUP_NAME, 30), "Late");
}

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
