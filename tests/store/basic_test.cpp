// The operations of the file engine on one station: reading in record and key
// order, get, put, add, delete, the returned codes and the buffers they leave.
#include <algorithm>
#include <map>
#include <random>

#include "catalogue/files.h"
#include "store_fixture.h"

namespace vox::store::test {
namespace {

std::vector<int16_t> ScanNumbers(DataFile& f, AlbBuffer& b, int key) {
  std::vector<int16_t> out;
  f.SetOrder(key);
  while (!f.Eof()) {
    f.Next();
    EXPECT_EQ(ErrorCode(), 0);
    out.push_back(int16_t(b.TAPE_NUM));
  }
  return out;
}

TEST_F(StoreTest, CreatesTheFiveFilesAndReadsBackWhatWasAdded) {
  AlbBuffer b{};
  auto f = NewAlb(b);
  for (const char* n : {"VOXMERIL.DAT", "VOXMERIL.MEM", "VOXMERIL.K01", "VOXMERIL.K02", "VOXMERIL.K03"})
    EXPECT_TRUE(std::filesystem::exists(Path(n))) << n;
  f->SetOrder(0);
  EXPECT_TRUE(f->Eof());  // an empty file gives no pass

  Fill(b, 7, "Zappa", "Hot Rats", 'R', "first notes line");
  f->Add();
  ASSERT_EQ(ErrorCode(), 0);
  EXPECT_EQ(f->Pointer(), 1);
  Fill(b, 3, "abba", "Arrival", 'C');
  f->Add();
  EXPECT_EQ(f->Pointer(), 2);

  f->Clear();
  EXPECT_EQ(int16_t(b.TAPE_NUM), 0);
  EXPECT_EQ(Trim(b.GROUP_NAME, 30), "");
  f->Get(1);
  ASSERT_EQ(ErrorCode(), 0);
  EXPECT_EQ(int16_t(b.TAPE_NUM), 7);
  EXPECT_EQ(Trim(b.GROUP_NAME, 30), "Zappa");
  EXPECT_EQ(Trim(b.NOTES, 160), "first notes line");
  EXPECT_EQ(ScanNumbers(*f, b, 0), (std::vector<int16_t>{7, 3}));
  EXPECT_EQ(ScanNumbers(*f, b, 2), (std::vector<int16_t>{3, 7}));
  EXPECT_TRUE(CheckIntegrity(catalogue::AlbDecl(), dir_).empty());
}

// HasRecord answers for live, deleted and never-stored numbers and leaves the
// buffers, the current record and the error code as they were.
TEST_F(StoreTest, HasRecordAsksWithoutTouchingTheBuffersOrTheCode) {
  AlbBuffer b{};
  auto f = NewAlb(b);
  for (int16_t n : {1, 2, 3}) {
    Fill(b, n, "Artist", "Name", 'R');
    f->Add();
  }
  f->Get(2);
  f->Delete();
  f->Get(3);
  f->Get(99);
  ASSERT_NE(ErrorCode(), 0);
  const int code = ErrorCode();
  EXPECT_TRUE(f->HasRecord(1));
  EXPECT_FALSE(f->HasRecord(2));  // deleted
  EXPECT_FALSE(f->HasRecord(4));  // never stored
  EXPECT_FALSE(f->HasRecord(0));
  EXPECT_EQ(ErrorCode(), code);
  EXPECT_EQ(int16_t(b.TAPE_NUM), 3);  // still the buffers of the last good read
  EXPECT_EQ(f->Pointer(), 3);
}

// The order of ALB:GRP_KEY: a-z folded to A-Z only, unsigned bytes over the whole
// width, ties by recording number (signed).
TEST_F(StoreTest, GroupKeyOrderTable) {
  struct Case {
    int16_t num;
    std::string artist;
  };
  const std::vector<Case> cases = {
      {5, "beatles"},        {-3, "Beatles"},       {2, "BEATLES"},  {1, ""},
      {9, "\x81" "ber"},        {4, "Zz Top"},         {6, "zz top"},   {8, "Beatles The"},
      {10, "Beatle"},        {-20, "Beatles"},      {12, "a"},       {11, "A "},
      {13, "["},             {14, "_"},              {15, "\xE1lbum"}, {16, " leading blank"},
  };
  // Expected: blank artist first, then leading blank, then A/a by number, Beatle,
  // BEATLES/Beatles/beatles by number (-20, -3, 2, 5), Beatles The, Zz Top (4, 6),
  // "[" (0x5B) after Z, "_" (0x5F) after "[", accented letters (>= 0x80) last.
  const std::vector<int16_t> expected = {1, 16, 11, 12, 10, -20, -3, 2, 5, 8, 4, 6, 13, 14, 9, 15};
  AlbBuffer b{};
  auto f = NewAlb(b);
  for (const auto& c : cases) {
    Fill(b, c.num, c.artist);
    f->Add();
    ASSERT_EQ(ErrorCode(), 0) << c.num;
  }
  EXPECT_EQ(ScanNumbers(*f, b, 2), expected);
  // ALB:NUM_KEY is signed.
  std::vector<int16_t> nums;
  for (const auto& c : cases) nums.push_back(c.num);
  std::sort(nums.begin(), nums.end());
  EXPECT_EQ(ScanNumbers(*f, b, 1), nums);
}

TEST_F(StoreTest, ManyRecordsStayOrderedThroughAddPutDelete) {
  AlbBuffer b{};
  auto f = NewAlb(b);
  std::mt19937 rng(42);
  std::map<int16_t, std::pair<std::string, int32_t>> model;  // number -> artist, record
  auto artist = [&] {
    std::string s;
    for (int i = 0; i < 1 + int(rng() % 3); ++i) s += char('A' + rng() % 4);
    return s;
  };
  for (int16_t n = 1; n <= 700; ++n) {
    std::string a = artist();
    Fill(b, n, a, "R" + std::to_string(n % 7));
    f->Add();
    ASSERT_EQ(ErrorCode(), 0);
    model[n] = {a, f->Pointer()};
  }
  for (int i = 0; i < 300; ++i) {
    auto it = model.begin();
    std::advance(it, rng() % model.size());
    f->Get(it->second.second);
    ASSERT_EQ(ErrorCode(), 0);
    ASSERT_EQ(int16_t(b.TAPE_NUM), it->first);
    if (i % 2) {
      f->Delete();
      ASSERT_EQ(ErrorCode(), 0);
      model.erase(it);
    } else {
      std::string a = artist();
      SetText(b.GROUP_NAME, 30, a);
      f->Put();
      ASSERT_EQ(ErrorCode(), 0);
      it->second.first = a;
    }
  }
  std::vector<std::pair<std::string, int16_t>> want;
  for (auto& [n, v] : model) want.push_back({v.first, n});
  std::sort(want.begin(), want.end());
  std::vector<int16_t> want_nums;
  for (auto& w : want) want_nums.push_back(w.second);
  EXPECT_EQ(ScanNumbers(*f, b, 2), want_nums);
  EXPECT_EQ(ScanNumbers(*f, b, 1).size(), model.size());
  EXPECT_EQ(CheckIntegrity(catalogue::AlbDecl(), dir_), std::vector<std::string>{});
}

}  // namespace
}  // namespace vox::store::test
