// The journal file: small when made, grown as entries need room, never past its
// limit, and shrunk again at a checkpoint; the records stay sound throughout.
#include "store/format.h"
#include "store_fixture.h"

namespace vox::store::test {
namespace {

TEST_F(StoreTest, JournalGrowsAsNeededAndShrinksAtACheckpoint) {
  AlbBuffer b{};
  auto f = NewAlb(b);
  auto size = [&] { return std::filesystem::file_size(Path("VOXMERIL.JNL")); };
  EXPECT_EQ(size(), fmt::kJournalInitial);
  uint64_t largest = size();
  bool grew = false, shrank = false;
  int16_t n = 1;
  for (; n <= 400 && !shrank; ++n) {
    Fill(b, n, "Artist " + std::to_string(n % 9), "Name", 'R', "notes " + std::to_string(n));
    f->Add();
    ASSERT_EQ(ErrorCode(), 0);
    uint64_t now = size();
    EXPECT_LE(now, fmt::kJournalSize);
    EXPECT_EQ(now % fmt::kJournalGrow, 0u);
    grew |= now > fmt::kJournalInitial;
    shrank = now < largest;
    largest = std::max(largest, now);
  }
  EXPECT_TRUE(grew);
  EXPECT_TRUE(shrank) << "no checkpoint after " << n << " additions";
  EXPECT_GT(largest, fmt::kJournalSize / 2);
  f->Close();

  // Every record survives a replay of the shrunk journal at the next open.
  AlbBuffer rb{};
  DataFile g(AlbDecl(), rb.record(), rb.NOTES, dir_);
  g.Open();
  ASSERT_EQ(ErrorCode(), 0);
  int count = 0;
  g.SetOrder(1);
  while (!g.Eof()) {
    g.Next();
    EXPECT_EQ(rb.TAPE_NUM, ++count);
  }
  EXPECT_EQ(count, n - 1);
  EXPECT_TRUE(g.CheckIntegrity().empty());
}

// The control file's journal (one 4-byte record, rewritten at every new
// recording number) keeps its first size however often the record changes.
TEST_F(StoreTest, ControlFileJournalStaysAtItsFirstSize) {
  CtlBuffer c{};
  DataFile f(CtlDecl(), c.record(), nullptr, dir_);
  f.Create();
  f.Open();
  ASSERT_EQ(ErrorCode(), 0);
  c.TAPE_NUM = 0;
  f.Add();
  for (int i = 1; i <= 200; ++i) {
    f.Get(1);
    c.TAPE_NUM = i;
    f.Put();
    ASSERT_EQ(ErrorCode(), 0);
  }
  EXPECT_EQ(std::filesystem::file_size(Path("VOX_CTL.JNL")), fmt::kJournalInitial);
  f.Get(1);
  EXPECT_EQ(c.TAPE_NUM, 200);
}

}  // namespace
}  // namespace vox::store::test
