// The recording list's table: order, stable ties, the incremental re-sort after
// an add, lookup, removal of the current entry, and running out of room.
#include "maintenance/list_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vox::maintenance {
namespace {

ListEntry Make(int32_t record, std::string artist, int16_t number) {
  ListEntry e;
  e.record = record;
  artist.resize(kArtistKeyLen, ' ');
  FoldArtist(artist.data(), e.key);
  e.number = number;
  return e;
}

void Append(ListTable& t, const ListEntry& e) {
  t.current() = e;
  ASSERT_TRUE(t.Append());
}

std::vector<int32_t> Records(ListTable& t) {
  std::vector<int32_t> out;
  for (int32_t p = 1; p <= t.Count(); ++p) {
    t.Read(p);
    out.push_back(t.current().record);
  }
  return out;
}

// The order by definition: sort by recording number, then by artist key, each
// pass keeping the order of equal entries.
std::vector<int32_t> TwoPass(std::vector<ListEntry> v) {
  std::stable_sort(v.begin(), v.end(),
                   [](const ListEntry& a, const ListEntry& b) { return a.number < b.number; });
  std::stable_sort(v.begin(), v.end(), [](const ListEntry& a, const ListEntry& b) {
    return std::memcmp(a.key, b.key, kArtistKeyLen) < 0;
  });
  std::vector<int32_t> out;
  for (auto& e : v) out.push_back(e.record);
  return out;
}

TEST(FoldArtist, FoldsOnlyPlainLowercaseLetters) {
  char key[kArtistKeyLen];
  std::string name = "abz AZ{`\x82\x84 1";
  name.resize(kArtistKeyLen, ' ');
  FoldArtist(name.data(), key);
  std::string want = "ABZ AZ{`\x82\x84 1";
  want.resize(kArtistKeyLen, ' ');
  EXPECT_EQ(std::string(key, kArtistKeyLen), want);
}

TEST(ListTable, OrdersByFoldedArtistThenSignedNumberKeepingTies) {
  ListTable t;
  // Baker and BAKER together by number; accented letters after Z; blank first;
  // a negative number before positive ones; records 7 and 8 tie in both.
  std::vector<ListEntry> in = {
      Make(1, "Zappa", 3),    Make(2, "\x8E" "bba", 1), Make(3, "BAKER", 9),
      Make(4, "baker", 2),    Make(5, "", 50),          Make(6, "Baker", -4),
      Make(7, "adams", 5),    Make(8, "Adams", 5),      Make(9, "Adams ", 4),
  };
  for (auto& e : in) Append(t, e);
  t.Sort();
  EXPECT_EQ(Records(t), (std::vector<int32_t>{5, 9, 7, 8, 6, 4, 3, 1, 2}));
}

TEST(ListTable, AddsAfterSortMatchTheTwoPassOrder) {
  std::mt19937 rng(12345);
  const char* names[] = {"", "a", "A", "ab", "AB ", "b", "Ba", "\x81x", "zz", "Z"};
  for (int round = 0; round < 40; ++round) {
    ListTable t;
    std::vector<ListEntry> all;
    int32_t rec = 1;
    const int base = static_cast<int>(rng() % 60);
    for (int i = 0; i < base; ++i) {
      all.push_back(Make(rec++, names[rng() % 10], static_cast<int16_t>(rng() % 7) - 3));
      Append(t, all.back());
    }
    t.Sort();
    ASSERT_EQ(Records(t), TwoPass(all));
    // A few adds and removals between sorts, as the list does after the form;
    // a large batch takes the full sort.
    const int adds = round % 5 == 0 ? 100 : static_cast<int>(rng() % 3) + 1;
    for (int i = 0; i < adds; ++i) {
      if (t.Count() > 0 && rng() % 3 == 0) {
        const int32_t p = static_cast<int32_t>(rng() % t.Count()) + 1;
        t.Read(p);
        const int32_t gone = t.current().record;
        t.RemoveCurrent();
        EXPECT_EQ(t.current().record, gone);  // the entry buffer keeps it
        all.erase(std::find_if(all.begin(), all.end(),
                               [&](const ListEntry& e) { return e.record == gone; }));
        // The order the table already had stands for "before the sort".
        std::vector<ListEntry> ordered;
        for (int32_t r : Records(t)) {
          ordered.push_back(*std::find_if(all.begin(), all.end(),
                                          [&](const ListEntry& e) { return e.record == r; }));
        }
        all = ordered;
      }
      all.push_back(Make(rec++, names[rng() % 10], static_cast<int16_t>(rng() % 7) - 3));
      Append(t, all.back());
    }
    t.Sort();
    ASSERT_EQ(Records(t), TwoPass(all)) << "round " << round;
  }
}

// A whole table sorted at once (as after a load): long names that share their
// first eight or more characters and differ further on (the ninth included),
// bytes above 127 early and late in the name, negative numbers, and ties in
// both name and number.
TEST(ListTable, FullSortOfLongSharedNamesMatchesTheTwoPassOrder) {
  const std::vector<std::string> stems = {
      "the rolling ",
      "THE ROLLING ",
      "The Rolling",
      "the rollinG",
      "\x8E\x99"
      "bba ",
      "\x8E\x99",
      "",
      "Adams Adams Adams Adams Adams ",
      "Adams Adams Adams Adams Adams\x81",
      "zz",
      "rolling ",
      "ROLLING ",
  };
  const std::vector<std::string> tails = {"",       "a",    "Stones",
                                          "stoneS", "\xE1", "Stones and Friends"};
  std::mt19937 rng(2718);
  for (size_t count : {33, 700, 5000}) {
    ListTable t;
    std::vector<ListEntry> all;
    for (size_t i = 0; i < count; ++i) {
      const std::string name = stems[rng() % stems.size()] + tails[rng() % tails.size()];
      const auto number = static_cast<int16_t>(static_cast<int>(rng() % 9) - 4);
      all.push_back(Make(static_cast<int32_t>(i) + 1, name, number));
      Append(t, all.back());
    }
    t.Sort();
    ASSERT_EQ(Records(t), TwoPass(all)) << count << " entries";
  }
}

// Large groups that agree in all 30 characters and differ only in the number
// (its extremes included), only in the last character, or in nothing at all; and
// numbers that differ only in their low byte or only in their sign.
TEST(ListTable, FullSortOfGroupsThatDifferOnlyAtTheEndMatchesTheTwoPassOrder) {
  const std::string same(kArtistKeyLen, 'q');
  std::string last_differs = same;
  last_differs.back() = '\xFF';
  const std::vector<std::string> names = {same, last_differs, std::string(kArtistKeyLen, ' '),
                                          same.substr(0, 29) + "Q"};
  const std::vector<int16_t> numbers = {-32768, -32767, -257, -256, -1, 0, 1, 255, 256, 32767};
  std::mt19937 rng(31);
  for (size_t count : {40, 600, 3000}) {
    ListTable t;
    std::vector<ListEntry> all;
    for (size_t i = 0; i < count; ++i) {
      all.push_back(Make(static_cast<int32_t>(i) + 1, names[rng() % names.size()],
                         numbers[rng() % numbers.size()]));
      Append(t, all.back());
    }
    t.Sort();
    ASSERT_EQ(Records(t), TwoPass(all)) << count << " entries";
  }
}

// Room reserved for a whole file, of which the chosen type fills little, is
// given back; a limit still holds with room reserved past it.
TEST(ListTable, ReservedRoomIsGivenBackWhenMostlyUnusedAndLimitsStillHold) {
  ListTable t;
  t.Reserve(1000);
  for (int32_t r = 1; r <= 10; ++r) Append(t, Make(r, "a", 1));
  t.FitCapacity();
  EXPECT_LT(t.MemoryBytes(), 500 * sizeof(ListEntry));
  EXPECT_EQ(Records(t), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

  ListTable kept;
  kept.Reserve(100);
  for (int32_t r = 1; r <= 60; ++r) Append(kept, Make(r, "a", 1));
  kept.FitCapacity();
  EXPECT_EQ(kept.MemoryBytes(), 100 * sizeof(ListEntry));  // more than half used: no copy

  ListTable limited;
  limited.SetLimit(2);
  limited.Reserve(1000);
  Append(limited, Make(1, "a", 1));
  Append(limited, Make(2, "b", 1));
  limited.current() = Make(3, "c", 1);
  EXPECT_FALSE(limited.Append());
  EXPECT_EQ(limited.Count(), 2);
}

TEST(ListTable, FindsFirstKeyAtLeastAndRecordNumbers) {
  ListTable t;
  for (auto& e : {Make(10, "Adams", 1), Make(11, "baker", 2), Make(12, "Brown", 3)}) Append(t, e);
  t.Sort();
  struct Case {
    const char* search;
    int32_t want;
  } cases[] = {{"", 1}, {"B", 2}, {"BAKER", 2}, {"BAKERS", 3}, {"BROWN", 3}, {"C", 0}, {"\x80", 0}};
  for (auto& c : cases) {
    std::string s = c.search;
    s.resize(kArtistKeyLen, ' ');
    EXPECT_EQ(t.FindKey(s.data()), c.want) << c.search;
  }
  EXPECT_EQ(t.FindRecord(12), 3);
  EXPECT_EQ(t.FindRecord(13), 0);
}

TEST(ListTable, ReadOutsideTheTableKeepsTheCurrentEntry) {
  ListTable t;
  Append(t, Make(4, "x", 1));
  EXPECT_TRUE(t.Read(1));
  EXPECT_FALSE(t.Read(2));
  EXPECT_FALSE(t.Read(0));
  EXPECT_EQ(t.current().record, 4);
}

TEST(ListTable, RemoveTakesTheEntryLastRead) {
  ListTable t;
  for (auto& e : {Make(1, "a", 1), Make(2, "b", 2), Make(3, "c", 3)}) Append(t, e);
  t.Sort();
  t.Read(2);
  t.RemoveCurrent();
  EXPECT_EQ(t.current().record, 2);
  EXPECT_EQ(Records(t), (std::vector<int32_t>{1, 3}));
  // Without a position of its own the entry is found by its record number.
  t.current() = Make(3, "c", 3);
  t.Sort();
  t.RemoveCurrent();
  EXPECT_EQ(Records(t), (std::vector<int32_t>{1}));
}

TEST(ListTable, AppendFailsWhenFullAndChangesNothing) {
  ListTable t;
  t.SetLimit(2);
  Append(t, Make(1, "a", 1));
  Append(t, Make(2, "b", 1));
  t.current() = Make(3, "c", 1);
  EXPECT_FALSE(t.Append());
  EXPECT_EQ(t.Count(), 2);
  t.Clear();
  EXPECT_EQ(t.Count(), 0);
  EXPECT_EQ(t.current().record, 3);
}

}  // namespace
}  // namespace vox::maintenance
