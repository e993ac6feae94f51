// The journal file: small when made, grown as entries need room, never past its
// limit, and kept at its size through a checkpoint (a new generation in its
// header), so that later commits overwrite blocks already allocated; the records
// stay sound throughout.
#include <fstream>
#include <functional>

#include "catalogue/files.h"
#include "store/internal/format.h"
#include "store_fixture.h"

namespace vox::store::test {
namespace {

TEST_F(StoreTest, JournalGrowsAsNeededAndKeepsItsSizeAtACheckpoint) {
  AlbBuffer b{};
  auto f = NewAlb(b);
  auto size = [&] { return std::filesystem::file_size(Path("VOXMERIL.JNL")); };
  auto generation = [&] {
    fmt::JournalHeader jh{};
    std::ifstream in(Path("VOXMERIL.JNL"), std::ios::binary);
    in.read(reinterpret_cast<char*>(&jh), sizeof jh);
    return jh.salt;
  };
  EXPECT_EQ(size(), fmt::kJournalInitial);
  const uint64_t first = generation();
  uint64_t largest = size(), at_checkpoint = 0;
  bool grew = false, checkpointed = false;
  int16_t n = 1;
  // Past the first checkpoint and on for as many adds again.
  for (int after = 0; n <= 4000 && after < 200; ++n) {
    Fill(b, n, "Artist " + std::to_string(n % 9), "Name", 'R', "notes " + std::to_string(n));
    f->Add();
    ASSERT_EQ(ErrorCode(), 0);
    uint64_t now = size();
    EXPECT_LE(now, fmt::kJournalSize);
    EXPECT_EQ(now % fmt::kJournalGrow, 0u);
    EXPECT_GE(now, largest) << "the journal shrank at add " << n;
    grew |= now > fmt::kJournalInitial;
    if (!checkpointed && generation() != first) {
      checkpointed = true;
      at_checkpoint = now;
    }
    if (checkpointed) ++after;
    largest = std::max(largest, now);
  }
  EXPECT_TRUE(grew);
  ASSERT_TRUE(checkpointed) << "no checkpoint after " << n << " additions";
  EXPECT_GT(at_checkpoint, fmt::kJournalSize / 2);
  EXPECT_EQ(size(), at_checkpoint) << "the journal grew again after its checkpoint";
  f->Close();

  // Every record survives a replay of the journal at the next open, its older
  // generation's entries still lying past the current ones.
  AlbBuffer rb{};
  DataFile g(catalogue::AlbDecl(), rb.record(), rb.NOTES, dir_);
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

// An add, a put that moves a recording to another artist and name, and a delete
// each change a leaf page of every key they touch, but journal only the bytes
// that changed: each entry stays below two pages, where whole pages would take
// three or more (the add and the delete change a leaf of each of the three keys;
// the put at least one leaf of each key it moves, with the record and notes).
// The catalogue replayed from those entries at the next open is the same.
TEST_F(StoreTest, EachOperationJournalsTheChangedBytesOfItsKeyPages) {
  AlbBuffer b{};
  auto f = NewAlb(b);
  for (int16_t n = 1; n <= 300; ++n) {
    Fill(b, n, "Artist " + std::to_string(n * 37 % 101), "Name " + std::to_string(n * 53 % 97));
    f->Add();
    ASSERT_EQ(ErrorCode(), 0);
  }
  auto jend = [&] {
    fmt::DatHeader h{};
    std::ifstream in(Path("VOXMERIL.DAT"), std::ios::binary);
    in.read(reinterpret_cast<char*>(&h), sizeof h);
    return h.jend;
  };
  struct Case {
    const char* what;
    std::function<void()> op;
  };
  const Case cases[] = {
      {"add",
       [&] {
         Fill(b, 301, "Artist 50", "Name 48");
         f->Add();
       }},
      {"put",
       [&] {
         f->Get(150);
         Fill(b, b.TAPE_NUM, "Artist 7", "Name 3");
         f->Put();
       }},
      {"delete",
       [&] {
         f->Get(100);
         f->Delete();
       }},
  };
  for (const auto& c : cases) {
    uint64_t before = jend();
    c.op();
    ASSERT_EQ(ErrorCode(), 0) << c.what;
    uint64_t after = jend();
    ASSERT_GT(after, before) << c.what << ": no entry, or a checkpoint came between";
    EXPECT_LT(after - before, 2 * fmt::kPage) << c.what;
  }
  f->Close();

  AlbBuffer rb{};
  DataFile g(catalogue::AlbDecl(), rb.record(), rb.NOTES, dir_);
  g.Open();
  ASSERT_EQ(ErrorCode(), 0);
  EXPECT_TRUE(g.CheckIntegrity().empty());
  g.Get(150);
  EXPECT_EQ(Trim(rb.GROUP_NAME, 30), "Artist 7");
  g.Get(100);
  EXPECT_EQ(ErrorCode(), kRecordNotFound);
  int count = 0;
  g.SetOrder(2);
  while (!g.Eof()) {
    g.Next();
    ++count;
  }
  EXPECT_EQ(count, 300);
}

// The control file's journal (one 4-byte record, rewritten at every new
// recording number) keeps its first size however often the record changes.
TEST_F(StoreTest, ControlFileJournalStaysAtItsFirstSize) {
  CtlBuffer c{};
  DataFile f(catalogue::CtlDecl(), c.record(), nullptr, dir_);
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

// Earlier versions left the data file's header on its journal generation
// through a rebuild of the keys, which starts a new one, so two rebuilds in a
// row left the journal two generations ahead. Such a catalogue opens as it is,
// and the next change brings the two together.
TEST_F(StoreTest, CatalogueWhoseJournalRanAheadThroughRebuildsOpens) {
  {
    AlbBuffer b{};
    auto f = NewAlb(b);
    for (int16_t n = 1; n <= 3; ++n) {
      Fill(b, n, "Artist", "Name", 'R', "notes");
      f->Add();
    }
  }
  fmt::DatHeader h;
  std::fstream dat(Path("VOXMERIL.DAT"), std::ios::in | std::ios::out | std::ios::binary);
  dat.read(reinterpret_cast<char*>(&h), sizeof h);
  fmt::JournalHeader jh;
  std::fstream jnl(Path("VOXMERIL.JNL"), std::ios::in | std::ios::out | std::ios::binary);
  jnl.read(reinterpret_cast<char*>(&jh), sizeof jh);
  ASSERT_EQ(jh.salt, h.salt);
  jh.salt = h.salt + 2;
  jnl.seekp(0);
  jnl.write(reinterpret_cast<const char*>(&jh), sizeof jh);
  jnl.close();

  AlbBuffer b{};
  DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir_);
  f.Open();
  ASSERT_EQ(ErrorCode(), 0);
  EXPECT_TRUE(f.CheckIntegrity().empty());
  Fill(b, 4, "Artist", "Name", 'R', "notes");
  f.Add();
  ASSERT_EQ(ErrorCode(), 0);
  f.Close();
  f.Open();
  ASSERT_EQ(ErrorCode(), 0);
  int count = 0;
  f.SetOrder(1);
  while (!f.Eof()) {
    f.Next();
    EXPECT_EQ(b.TAPE_NUM, ++count);
  }
  EXPECT_EQ(count, 4);
  EXPECT_TRUE(f.CheckIntegrity().empty());
}

}  // namespace
}  // namespace vox::store::test
