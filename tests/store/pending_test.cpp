// An operation's pending writes: found by the bytes they touch, across block
// boundaries and files, in the order they were made; a write to the same place
// and length replaces the earlier one where it stood.
#include "store/internal/pending.h"

#include <gtest/gtest.h>

namespace vox::store {
namespace {

Bytes Of(size_t n, uint8_t v) {
  return Bytes(n, v);
}

TEST(PendingWritesTest, WritesTouchingARangeComeInTheOrderMade) {
  PendingWrites p;
  p.push_back({2, 4096, Of(4096, 1)});  // 0: a key page, block 1
  p.push_back({0, 4090, Of(12, 2)});    // 1: a slot across blocks 0 and 1 of file 0
  p.push_back({2, 4100, Of(8, 3)});     // 2: inside write 0
  p.push_back({2, 0, Of(64, 4)});       // 3: a header, block 0
  p.push_back({3, 4096, Of(4096, 5)});  // 4: same place, another file

  struct Case {
    int file;
    uint64_t off;
    size_t n;
    std::vector<uint32_t> want;
  };
  const Case cases[] = {
      {2, 4096, 4096, {0, 2}},  // the page: the page and the write inside it
      {2, 4108, 10, {0}},       // just past write 2
      {2, 4000, 200, {0, 2}},   // from block 0 into block 1
      {2, 0, 64, {3}},          // the header alone
      {2, 64, 4032, {}},        // between them: nothing
      {0, 4095, 2, {1}},        // either side of a block boundary
      {0, 4102, 1, {}},         // just past the slot
      {3, 8191, 1, {4}},        // the last byte of another file's page
      {1, 0, 8192, {}},         // a file with no writes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(p.Touching(c.file, c.off, c.n), c.want) << "file " << c.file << " at " << c.off;
  }
}

TEST(PendingWritesTest, AWriteToTheSamePlaceReplacesTheEarlierWhereItStood) {
  PendingWrites p;
  p.Put(2, 0, Of(8, 1));
  p.Put(2, 4, Of(8, 2));
  p.Put(2, 0, Of(8, 3));   // same place and length: replaces write 0
  p.Put(2, 0, Of(16, 4));  // same place, another length: a write of its own, last
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].data, Of(8, 3));
  EXPECT_EQ(p[1].data, Of(8, 2));
  EXPECT_EQ(p[2].data, Of(16, 4));
  EXPECT_EQ(p.Touching(2, 6, 1), (std::vector<uint32_t>{0, 1, 2}));

  // Swapped for a replay's plan, the index follows the new writes; cleared, none.
  std::vector<Pending> plan = {{1, 160, Of(160, 7)}};
  p.swap(plan);
  EXPECT_EQ(plan.size(), 3u);
  EXPECT_EQ(p.Touching(2, 0, 16), std::vector<uint32_t>{});
  EXPECT_EQ(p.Touching(1, 200, 1), std::vector<uint32_t>{0});
  p.clear();
  EXPECT_TRUE(p.empty());
  EXPECT_EQ(p.Touching(1, 200, 1), std::vector<uint32_t>{});
}

}  // namespace
}  // namespace vox::store
