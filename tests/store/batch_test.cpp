// Adding records in batches: one locked operation and one journal commit for
// the whole batch, duplicates refused row by row, an early stop at the journal
// budget, and the follow-up that runs while the lock is still held.
#include "catalogue/files.h"
#include "fault_env.h"
#include "store/internal/format.h"
#include "store_fixture.h"

namespace vox::store::test {
namespace {

class BatchTest : public StoreTest {
 protected:
  // n records numbered from `first`, one after another, with their notes.
  static void Make(int n, int first, std::vector<uint8_t>* recs, std::vector<char>* notes) {
    recs->resize(size_t(n) * kAlbRecordLen);
    notes->resize(size_t(n) * kAlbNotesLen);
    for (int i = 0; i < n; ++i) {
      AlbBuffer b{};
      Fill(b, int16_t(first + i), "Artist " + std::to_string((first + i) * 7919 % 1000), "Name", 'R',
           "notes " + std::to_string(first + i));
      std::memcpy(recs->data() + size_t(i) * kAlbRecordLen, b.record(), kAlbRecordLen);
      std::memcpy(notes->data() + size_t(i) * kAlbNotesLen, b.NOTES, kAlbNotesLen);
    }
  }

  std::map<int16_t, std::string> Stored() {
    std::map<int16_t, std::string> out;
    AlbBuffer b{};
    auto f = NewAlb(b);
    f->SetOrder(0);
    while (!f->Eof()) {
      f->Next();
      out[b.TAPE_NUM] = Trim(b.GROUP_NAME, 30) + "|" + Trim(b.NOTES, 160);
    }
    return out;
  }
};

TEST_F(BatchTest, ABatchIsOneCommitAndRefusesTakenNumbersRowByRow) {
  AlbBuffer b{};
  auto f = NewAlb(b);
  Fill(b, 3, "Already", "Stored");
  f->Add();
  FaultEnv env;
  env.Trace(true);
  DataFile g(catalogue::AlbDecl(), b.record(), b.NOTES, dir_, &env);
  g.Open();
  env.Trace(true);
  std::vector<uint8_t> recs;
  std::vector<char> notes;
  Make(6, 1, &recs, &notes);  // 1..6: 3 is stored already
  // 5 twice in the batch: the second is refused like a stored one.
  std::memcpy(recs.data() + 5 * kAlbRecordLen, recs.data() + 4 * kAlbRecordLen, 2);
  int codes[6];
  EXPECT_EQ(g.AddBatch(recs.data(), notes.data(), 6, codes), 6);
  EXPECT_EQ(std::vector<int>(codes, codes + 6), (std::vector<int>{0, 0, kDuplicateKey, 0, 0, kDuplicateKey}));
  int journal_syncs = 0, locks = 0;
  for (const auto& e : env.events()) {
    journal_syncs += e == "sync VOXMERIL.JNL";
    locks += e == "lock VOXMERIL.JNL at " + std::to_string(fmt::kFileLockByte);
  }
  EXPECT_EQ(journal_syncs, 1);
  EXPECT_EQ(locks, 1);
  auto s = Stored();
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[3], "Already|");
  EXPECT_EQ(s[5], "Artist " + std::to_string(5 * 7919 % 1000) + "|notes 5");
  EXPECT_EQ(CheckIntegrity(catalogue::AlbDecl(), dir_), std::vector<std::string>{});
}

TEST_F(BatchTest, TheBatchStopsAtItsBudgetAndTheRestFollowsInTheNext) {
  AlbBuffer b{};
  auto f = NewAlb(b);
  std::vector<uint8_t> recs;
  std::vector<char> notes;
  Make(300, 1, &recs, &notes);
  std::vector<int> codes(300, -1);
  // Each row brings at least its record and notes: a budget of 2 KiB stops
  // the batch after a few rows.
  int done = 0, batches = 0;
  while (done < 300) {
    int took = f->AddBatch(recs.data() + size_t(done) * kAlbRecordLen, notes.data() + size_t(done) * kAlbNotesLen,
                           300 - done, codes.data() + done, 2048);
    ASSERT_GT(took, 0);
    EXPECT_LT(took, 20);
    done += took;
    ++batches;
  }
  EXPECT_GT(batches, 15);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0), 300);
  EXPECT_EQ(Stored().size(), 300u);
  EXPECT_EQ(CheckIntegrity(catalogue::AlbDecl(), dir_), std::vector<std::string>{});
}

TEST_F(BatchTest, TheFollowUpRunsWhileTheLockIsHeld) {
  AlbBuffer b{};
  auto f = NewAlb(b);
  std::vector<uint8_t> recs;
  std::vector<char> notes;
  Make(2, 1, &recs, &notes);
  int codes[2];
  int during = -1, after = -1;
  std::unique_ptr<EnvFile> jnl;
  ASSERT_EQ(DefaultEnv()->Open(Path("VOXMERIL.JNL"), OpenMode::kExisting, &jnl), 0);
  f->AddBatch(recs.data(), notes.data(), 2, codes, DataFile::kBatchBudget, [&] {
    during = jnl->TryLock(fmt::kFileLockByte);
  });
  after = jnl->TryLock(fmt::kFileLockByte);
  EXPECT_EQ(during, EAGAIN);
  EXPECT_EQ(after, 0);
  jnl->Unlock(fmt::kFileLockByte);
  EXPECT_EQ(Stored().size(), 2u);
}

}  // namespace
}  // namespace vox::store::test
