// The recording list driven by keys over small recording files in a temporary
// folder. The type chooser and the form are stood in for: the chooser sets the
// type and reads its closing key; the form reads its closing key and writes the
// recording through the store as the real form does.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/files.h"
#include "maintenance/recording_list.h"
#include "maintenance/procedures.h"
#include "platform/keys.h"
#include "screen/facility.h"
#include "catalogue/globals.h"
#include "catalogue/records.h"
#include "store/file.h"
#include "support/fake_console.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace vox {
namespace {

namespace fs = std::filesystem;
using platform::Cells;
using test::AttrAt;
using test::RowBytes;

// A scripted keyboard that also notes the cursor at each key read and can run
// something (another station's work) just before a given read.
class Console : public test::FakeConsole {
 public:
  int ReadKey() override {
    cursors.push_back(cursor());
    auto it = before_read.find(static_cast<int>(cursors.size()) - 1);
    if (it != before_read.end()) it->second();
    return FakeConsole::ReadKey();
  }
  std::vector<platform::Cursor> cursors;
  std::map<int, std::function<void()>> before_read;  // by read index, from 0
};

// ---- Stand-ins for the chooser and the form --------------------------------

char g_type = 'R';
struct FormCall {
  int16_t action;
  AlbBuffer buffers;
  int32_t pointer;
};
std::vector<FormCall> g_calls;
std::deque<std::function<void()>> g_forms;
int16_t g_next_number = 100;

void Chooser() {
  SELECTED_TYPE[0] = g_type;
  screen::SF().WaitKey();  // the key that closes the chooser
}

void Form() {
  g_calls.push_back({ACTION, ALB, catalogue::AlbFile().Pointer()});
  if (g_forms.empty()) {
    ADD_FAILURE() << "the form was called with ACTION " << ACTION;
    return;
  }
  auto step = std::move(g_forms.front());
  g_forms.pop_front();
  step();
}

using test::SetText;

// The user completes the form (its closing key comes from the script): an add
// takes the chosen type and the next number; 'artist' replaces the artist.
std::function<void()> Complete(std::string artist = "") {
  return [artist] {
    screen::SF().WaitKey();
    store::DataFile& file = catalogue::AlbFile();
    if (!artist.empty()) SetText(ALB.GROUP_NAME, sizeof ALB.GROUP_NAME, artist);
    if (ACTION == 1) {
      ALB.REC_TYPE[0] = SELECTED_TYPE[0];
      ALB.TAPE_NUM = g_next_number++;
      file.Add();
    } else if (ACTION == 2) {
      file.Put();
    } else if (ACTION == 3) {
      file.Delete();
    }
    EXPECT_EQ(store::ErrorCode(), 0) << store::ErrorText();
    ACTION = 0;
  };
}

// The user leaves the form: ACTION stays as it was.
std::function<void()> Leave() {
  return [] { screen::SF().WaitKey(); };
}

// ---- Fixture ----------------------------------------------------------------

class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.emplace("vox_list", test::TempDir::Enter::kYes);
    dir_ = tmp_->path();
    ResetGlobals();
    catalogue::AlbFile().Create();
    ASSERT_EQ(store::ErrorCode(), 0);
    facility_ = std::make_unique<screen::Facility>(&con_);
    screen::SetFacility(facility_.get());
    con_.KeepScreensAtReads(true);
    maintenance::EdadCalls() = {&Chooser, &Form};
    g_type = 'R';
    g_calls.clear();
    g_forms.clear();
    g_next_number = 100;
  }

  void TearDown() override {
    EXPECT_TRUE(g_forms.empty()) << "a scripted form was not called";
    catalogue::AlbFile().Close();
    maintenance::ResetEdadCalls();
    maintenance::SetListTableLimit(0);
    tmp_.reset();
  }

  // Stores a recording through the program's own file; returns its record number.
  int32_t Add(char type, int16_t number, const std::string& artist, const std::string& album = "") {
    store::DataFile& file = catalogue::AlbFile();
    file.Clear();
    ALB.REC_TYPE[0] = type;
    ALB.TAPE_NUM = number;
    SetText(ALB.GROUP_NAME, sizeof ALB.GROUP_NAME, artist);
    SetText(ALB.ALBUM_NAME, sizeof ALB.ALBUM_NAME, album.empty() ? "Album of " + artist : album);
    file.Add();
    EXPECT_EQ(store::ErrorCode(), 0) << store::ErrorText();
    return file.Pointer();
  }

  // Runs the list over the scripted keys; every key must be used.
  void Run(std::initializer_list<int> keys) {
    con_.Keys(keys);
    try {
      EDAD_ALB();
    } catch (const test::ScriptEnded&) {
      ADD_FAILURE() << "the list waited for more keys";
    }
    EXPECT_EQ(con_.remaining(), 0u) << "keys left over";
  }

  const Cells& Screen(size_t read) {
    const auto& s = con_.screens_at_reads();
    if (read >= s.size()) {
      ADD_FAILURE() << "no key read " << read;
      return con_.cells();
    }
    return s[read];
  }

  // The artist column of the 15 list rows (trailing blanks cut).
  static std::vector<std::string> Artists(const Cells& c) {
    std::vector<std::string> out;
    for (int r = 8; r <= 22; ++r) {
      std::string s = RowBytes(c, r, 11, 30);
      s.erase(s.find_last_not_of(' ') + 1);
      out.push_back(s);
    }
    return out;
  }
  // The rows that show something, as "number artist album" with blanks cut.
  static std::vector<std::string> Shown(const Cells& c) {
    std::vector<std::string> out;
    for (int r = 8; r <= 22; ++r) {
      std::string s = RowBytes(c, r, 5, 69);
      if (s.find_first_not_of(' ') == std::string::npos) continue;
      out.push_back(s);
    }
    return out;
  }
  // The list row (1-15) with the bar, 0 when none; the bar must cover exactly
  // columns 5-73 and only one row.
  static int Bar(const Cells& c) {
    int bar = 0;
    for (int r = 1; r <= 15; ++r) {
      if (AttrAt(c, 7 + r, 5) != 0x05) continue;
      EXPECT_EQ(bar, 0) << "two bars";
      bar = r;
      for (int col = 5; col <= 73; ++col) EXPECT_EQ(AttrAt(c, 7 + r, col), 0x05) << col;
      EXPECT_EQ(AttrAt(c, 7 + r, 4), 0x50);
      EXPECT_EQ(AttrAt(c, 7 + r, 74), 0x50);
    }
    return bar;
  }
  static std::string Locator(const Cells& c) { return RowBytes(c, 4, 43, 30); }
  static std::string Pad(std::string s, size_t n = 30) {
    s.resize(n, ' ');
    return s;
  }
  // Names "A01" ... "Ann" for numbered fixtures.
  static std::string Name(const char* prefix, int i) {
    char buf[16];
    snprintf(buf, sizeof buf, "%s%02d", prefix, i);
    return buf;
  }
  std::vector<std::string> Names(const char* prefix, int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back(Name(prefix, i));
    while (out.size() < 15) out.push_back("");
    return out;
  }
  // n recordings "A01".."Ann" stored out of order, so that record numbers and
  // list positions differ.
  void AddNumbered(int n) {
    for (int i = 0; i < n; ++i) {
      int k = (i * 7) % n + 1;  // a permutation when n is not a multiple of 7
      Add('R', static_cast<int16_t>(k), Name("A", k));
    }
  }

  std::optional<test::TempDir> tmp_;
  fs::path dir_;
  Console con_;
  std::unique_ptr<screen::Facility> facility_;
};

using namespace vox::key;

// Recording numbers run to 32767: a fifth digit takes the blank column before
// the four positions instead of being cut or starred.
TEST_F(ListTest, FiveDigitNumbersAreShownInFull) {
  Add('R', 32767, "Zappa");
  Add('R', 9999, "Young");
  Add('R', 10000, "Yes");
  Run({kEnter, kEsc});
  EXPECT_EQ(Shown(Screen(1)),
            (std::vector<std::string>{"10000 " + Pad("Yes") + "  " + Pad("Album of Yes") + " ",
                                      " 9999 " + Pad("Young") + "  " + Pad("Album of Young") + " ",
                                      "32767 " + Pad("Zappa") + "  " + Pad("Album of Zappa") + " "}));
}

TEST_F(ListTest, ShortListShowsOnlyItsTypeAndTheBarWrapsThroughTheList) {
  Add('R', 5, "Evans");
  Add('T', 9, "Aardvark");
  Add('R', 1, "Adams");
  Add('R', 3, "Cole");
  Add('R', 2, "Baker");
  Add('R', 4, "Dunn");
  ACTION = 7;
  Run({kEnter, kDown, kDown, kDown, kDown, kDown, kTab, kTab, kTab, kTab, kTab, kUp, kEsc});

  const std::vector<std::string> want = {"Adams", "Baker", "Cole", "Dunn", "Evans", "", "", "", "", "",
                                         "", "", "", "", ""};
  const int bars[] = {1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 1, 1};
  for (size_t i = 0; i < std::size(bars); ++i) {
    EXPECT_EQ(Artists(Screen(i + 1)), want) << "read " << i + 1;
    EXPECT_EQ(Bar(Screen(i + 1)), bars[i]) << "read " << i + 1;
  }
  EXPECT_EQ(RowBytes(Screen(1), 8, 5, 69),
            "    1 " + Pad("Adams") + "  " + Pad("Album of Adams") + " ");
  EXPECT_EQ(con_.cursors[1].row, 4);
  EXPECT_EQ(con_.cursors[1].col, 43);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(ACTION, 7);
  EXPECT_EQ(std::string(MESSAGE, 30), Pad(""));
  EXPECT_EQ(facility_->ScreenDepth(), 0);
  EXPECT_EQ(facility_->cells(), Cells{});  // what was under the list is back
}

TEST_F(ListTest, EscOrCtrlEscInTheChooserEndsTheList) {
  Add('R', 1, "Adams");
  for (int k : {kEsc, kCtrlEsc}) {
    Run({k});
    EXPECT_EQ(con_.keys_read(), k == kEsc ? 1 : 2);
  }
  EXPECT_TRUE(g_calls.empty());
}

// Paging keys put the bar where they say: row 1 on the first page, the last
// entry's row on the last page, else the row it stood on.
TEST_F(ListTest, PagingScrollingAndTheEdgesOfTheList) {
  AddNumbered(20);
  Run({kEnter, kDown, kDown, kPgDn, kPgDn, kPgUp, kPgUp, kCtrlPgDn, kUp, kUp, kCtrlPgDn, kCtrlPgUp,
       kEnd, kDown, 'x', kDown, kUp, kEsc});
  struct {
    int read, from, to, bar;
  } want[] = {
      {1, 1, 15, 1},    // first page
      {3, 1, 15, 3},    // Down, Down
      {4, 6, 20, 3},    // PgDn: the last full page, the bar keeps its row
      {5, 6, 20, 15},   // PgDn on the last page: row 15
      {6, 1, 15, 15},   // PgUp: back to the first page, bar row kept
      {7, 1, 15, 1},    // PgUp on the first page: row 1
      {8, 6, 20, 15},   // Ctrl+PgDn: the last page, row 15
      {10, 6, 20, 13},  // Up, Up
      {11, 6, 20, 15},  // Ctrl+PgDn on the last page: row 15 again
      {12, 1, 15, 1},   // Ctrl+PgUp
      {13, 1, 15, 15},  // End
      {14, 2, 16, 15},  // Down on row 15 scrolls by one
      {15, 6, 20, 15},  // x sorts after every artist: last page, bar on the last
      {16, 6, 20, 15},  // Down on the last row of the last page: nothing moves
      {17, 6, 20, 14},  // Up from row 15 moves the bar by itself
  };
  for (auto& w : want) {
    EXPECT_EQ(Artists(Screen(w.read)), Names("A", w.from, w.to)) << "read " << w.read;
    EXPECT_EQ(Bar(Screen(w.read)), w.bar) << "read " << w.read;
  }
  EXPECT_EQ(Locator(Screen(15)), Pad("x"));
  EXPECT_EQ(con_.cursors[15].col, 44);
  EXPECT_EQ(Locator(Screen(16)), Pad(""));  // Down emptied the locator
  EXPECT_EQ(con_.cursors[16].col, 43);
}

// Fewer recordings than rows: the one page is first and last page at once.
TEST_F(ListTest, PagingInAListShorterThanAPage) {
  AddNumbered(6);
  Add('R', 7, "A07");
  Run({kEnter, kDown, kDown, kPgDn, kPgUp, kCtrlPgDn, kCtrlPgUp, kDown, kPgDn, kEsc});
  const int bars[] = {1, 2, 3, 7, 1, 7, 1, 2, 7};
  for (size_t i = 0; i < std::size(bars); ++i) {
    EXPECT_EQ(Artists(Screen(i + 1)), Names("A", 1, 7)) << "read " << i + 1;
    EXPECT_EQ(Bar(Screen(i + 1)), bars[i]) << "read " << i + 1;
  }
}

TEST_F(ListTest, UpOnTheFirstRowScrollsBackAndStopsAtTheTop) {
  AddNumbered(17);
  Run({kEnter, kCtrlPgDn, kHome, kUp, kUp, kUp, kUp, kEsc});
  EXPECT_EQ(Artists(Screen(2)), Names("A", 3, 17));
  EXPECT_EQ(Bar(Screen(3)), 1);
  EXPECT_EQ(Artists(Screen(4)), Names("A", 2, 16));
  EXPECT_EQ(Artists(Screen(5)), Names("A", 1, 15));
  EXPECT_EQ(Artists(Screen(6)), Names("A", 1, 15));
  EXPECT_EQ(Bar(Screen(6)), 1);
}

TEST_F(ListTest, LocatorInAShortList) {
  Add('R', 1, "Adams");
  Add('R', 2, "baker");
  Add('R', 3, "Brown");
  Run({kEnter, 'b', kBackspace, 'z', kEsc});
  EXPECT_EQ(Bar(Screen(2)), 2);  // on baker; the short list still starts with Adams
  EXPECT_EQ(Artists(Screen(2))[0], "Adams");
  EXPECT_EQ(Locator(Screen(2)), Pad("b"));
  EXPECT_EQ(AttrAt(Screen(2), 4, 43), 0x30);
  EXPECT_EQ(con_.cursors[2].col, 44);
  EXPECT_EQ(Bar(Screen(3)), 2);  // back to an empty locator: the list stays
  EXPECT_EQ(Locator(Screen(3)), Pad(""));
  EXPECT_EQ(con_.cursors[3].col, 43);
  EXPECT_EQ(Bar(Screen(4)), 3);  // after the last artist: the last recording
}

// Every character an artist name can hold goes into the locator; only a-z
// fold, so an accented letter finds its artist in the list's order (after Z,
// capital and small letters apart).
TEST_F(ListTest, LocatorTakesAccentedLettersAndFindsThemInTheListsOrder) {
  Add('R', 1, "Abba");
  Add('R', 2, "Zappa");
  Add('R', 3, "\x8Erzte");  // Ärzte
  Add('R', 4, "\x84rzte");  // ärzte
  Add('R', 5, "\x9Arsula");  // Ürsula
  Run({kEnter, 0x8E, 'R', kBackspace, kBackspace, 0x84, kBackspace, 0x9A, 0xFF, kEsc});
  EXPECT_EQ(Bar(Screen(2)), 4);  // Ä: on Ärzte, after Zappa (Ä sorts after ä: 0x8E > 0x84)
  EXPECT_EQ(Locator(Screen(2)), Pad("\x8E"));
  EXPECT_EQ(con_.cursors[2].col, 44);
  EXPECT_EQ(Locator(Screen(3)), Pad("\x8ER"));  // R folds with r: still Ärzte
  EXPECT_EQ(Bar(Screen(3)), 4);
  EXPECT_EQ(Bar(Screen(6)), 3);  // ä: ärzte
  EXPECT_EQ(Bar(Screen(8)), 5);  // Ü
  EXPECT_EQ(Locator(Screen(9)), Pad("\x9A\xFF"));
  EXPECT_EQ(con_.beeps(), 0);
}

TEST_F(ListTest, LocatorInALongList) {
  for (int i = 1; i <= 10; ++i) Add('R', static_cast<int16_t>(i), Name("Aa", i));
  Add('R', 30, "baker");
  Add('R', 20, "Baker");
  Add('R', 25, "BAKER");
  for (int i = 0; i < 4; ++i) Add('R', static_cast<int16_t>(40 + i), "Brown");
  for (int i = 1; i <= 23; ++i) Add('R', static_cast<int16_t>(50 + i), Name("Cole", i));
  con_.Keys({kEnter, 'b', 'r'}).Type("own").Type(std::string(25, 'x')).Keys({kDown, 'y', kEsc});
  try {
    EDAD_ALB();
  } catch (const test::ScriptEnded&) {
    ADD_FAILURE() << "the list waited for more keys";
  }
  EXPECT_EQ(con_.remaining(), 0u);
  // b: the page starts with the first baker recording (number 20).
  EXPECT_EQ(RowBytes(Screen(2), 8, 6, 4), "  20");
  EXPECT_EQ(Bar(Screen(2)), 1);
  // br: the first Brown.
  EXPECT_EQ(Artists(Screen(3))[0], "Brown");
  EXPECT_EQ(RowBytes(Screen(3), 8, 6, 4), "  40");
  // 30 characters "brownxx...": the first artist after them, Cole01.
  const size_t full = 1 + 30;  // the screen after the 30th character
  EXPECT_EQ(Artists(Screen(full))[0], "Cole01");
  EXPECT_EQ(Locator(Screen(full)), "brown" + std::string(25, 'x'));
  EXPECT_EQ(con_.cursors[full].col, 73);
  EXPECT_EQ(Bar(Screen(full + 1)), 2);  // Down moved the bar by itself
  // The 31st character is not added, but the search is made again.
  EXPECT_EQ(Locator(Screen(full + 2)), "brown" + std::string(25, 'x'));
  EXPECT_EQ(Bar(Screen(full + 2)), 1);
  EXPECT_EQ(Artists(Screen(full + 2))[0], "Cole01");
}

TEST_F(ListTest, OrderFoldsOnlyPlainLettersAndBlankArtistsComeFirst) {
  Add('R', 5, "BAKER");
  Add('R', 9, "baker");
  Add('R', 2, "Baker");
  Add('R', 3, "Zeta");
  Add('R', 4, "\x8Erzte");  // Ä
  Add('R', 6, "{brace}");
  Add('R', 7, "");
  Add('R', 8, "adams");
  Run({kEnter, kEsc});
  EXPECT_EQ(Artists(Screen(1)),
            (std::vector<std::string>{"", "adams", "Baker", "BAKER", "baker", "Zeta", "{brace}",
                                      "\x8Erzte", "", "", "", "", "", "", ""}));
}

TEST_F(ListTest, AddChangeDeleteAndLeavingTheForm) {
  AddNumbered(20);
  g_forms = {Complete("A05b"), Complete("A19b"), Complete(), Leave()};
  Run({kEnter, kIns, kEnter, kEnter, kEnter, kDel, kEnter, kDown, kEnter, kEsc, kEsc});
  ASSERT_EQ(g_calls.size(), 4u);

  // Add: cleared buffers; the page starts with the new recording, bar on it.
  EXPECT_EQ(g_calls[0].action, 1);
  EXPECT_EQ(std::string(g_calls[0].buffers.GROUP_NAME, 30), Pad(""));
  EXPECT_EQ(g_calls[0].buffers.TAPE_NUM, 0);
  EXPECT_EQ(Artists(Screen(3)), (std::vector<std::string>{"A05b", "A06", "A07", "A08", "A09", "A10",
                                                          "A11", "A12", "A13", "A14", "A15", "A16",
                                                          "A17", "A18", "A19"}));
  EXPECT_EQ(Bar(Screen(3)), 1);
  EXPECT_EQ(Locator(Screen(3)), Pad(""));

  // Change: the recording under the bar in the buffers, current in the file;
  // the new artist moves it near the end: the last full page, bar on it.
  EXPECT_EQ(g_calls[1].action, 2);
  EXPECT_EQ(std::string(g_calls[1].buffers.GROUP_NAME, 30), Pad("A05b"));
  EXPECT_EQ(g_calls[1].buffers.TAPE_NUM, 100);
  EXPECT_NE(g_calls[1].pointer, 0);
  EXPECT_EQ(Artists(Screen(5)), (std::vector<std::string>{"A07", "A08", "A09", "A10", "A11", "A12",
                                                          "A13", "A14", "A15", "A16", "A17", "A18",
                                                          "A19", "A19b", "A20"}));
  EXPECT_EQ(Bar(Screen(5)), 14);

  // Delete: the same first position, moved back to keep the page full; the
  // bar keeps its row.
  EXPECT_EQ(g_calls[2].action, 3);
  EXPECT_EQ(std::string(g_calls[2].buffers.GROUP_NAME, 30), Pad("A19b"));
  EXPECT_EQ(Artists(Screen(7)), Names("A", 6, 20));
  EXPECT_EQ(Bar(Screen(7)), 14);

  // Leaving the form changes nothing.
  EXPECT_EQ(g_calls[3].action, 2);
  EXPECT_EQ(Artists(Screen(10)), Names("A", 6, 20));
  EXPECT_EQ(Bar(Screen(10)), 15);
}

TEST_F(ListTest, DeleteInAShortListBlanksTheRowAndTheBarGoesToTheTop) {
  Add('R', 1, "Adams");
  Add('R', 2, "Baker");
  Add('R', 3, "Cole");
  g_forms = {Complete()};
  Run({kEnter, kEnd, kDel, kEnter, kEsc});
  EXPECT_EQ(Bar(Screen(2)), 3);
  EXPECT_EQ(Shown(Screen(4)).size(), 2u);
  EXPECT_EQ(Artists(Screen(4))[1], "Baker");
  EXPECT_EQ(Bar(Screen(4)), 1);
}

TEST_F(ListTest, DeletingTheLastOfATypeOffersAnAddAndLeavingItEndsTheList) {
  Add('R', 1, "Solo");
  Add('T', 2, "Other");
  g_forms = {Complete(), Leave()};
  Run({kEnter, kDel, kEnter, kEsc});
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].action, 3);
  EXPECT_EQ(g_calls[1].action, 1);
  EXPECT_EQ(std::string(g_calls[1].buffers.GROUP_NAME, 30), Pad(""));
  EXPECT_TRUE(Shown(Screen(3)).empty());  // what the user saw under the form
  EXPECT_EQ(facility_->ScreenDepth(), 0);
}

TEST_F(ListTest, NoRecordingOfTheTypeOpensTheFormAtOnce) {
  Add('R', 1, "Adams");
  g_type = 'C';
  g_forms = {Complete("New")};
  Run({kEnter, kEnter, kEsc});
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].action, 1);
  EXPECT_EQ(Artists(Screen(2))[0], "New");
  EXPECT_EQ(Shown(Screen(2)).size(), 1u);
  EXPECT_EQ(Bar(Screen(2)), 1);
  EXPECT_EQ(con_.cursors[2].col, 43);
}

TEST_F(ListTest, KeysThatChangeNothingAndTheWayBackToTheLocator) {
  Add('R', 1, "Adams");
  Add('R', 2, "Baker");
  Add('R', 3, "Cole");
  ACTION = -3;
  Run({kEnter, 'a', kDown, kCtrlEnter, kUp, kShiftTab, key::F(2), kCtrlEsc});
  EXPECT_EQ(Bar(Screen(3)), 2);
  EXPECT_EQ(Locator(Screen(4)), Pad("a"));  // Ctrl+Enter leaves the locator alone
  EXPECT_EQ(con_.cursors[4].col, 44);
  EXPECT_EQ(Bar(Screen(4)), 2);
  EXPECT_EQ(Bar(Screen(5)), 1);
  // Shift+Tab on row 1: through the locator stop (length 0, text still shown)
  // and back onto the bar row, which Ctrl+Enter set to 2.
  EXPECT_EQ(Bar(Screen(6)), 2);
  EXPECT_EQ(Locator(Screen(6)), Pad("a"));
  EXPECT_EQ(con_.cursors[6].col, 43);
  EXPECT_EQ(con_.beeps(), 1);  // F2
  EXPECT_EQ(Bar(Screen(7)), 2);
  EXPECT_EQ(ACTION, -3);
}

TEST_F(ListTest, ATableWithoutRoomBeepsAndListsWhatFits) {
  Add('R', 1, "Adams");
  Add('R', 2, "Baker");
  Add('R', 3, "Cole");
  maintenance::SetListTableLimit(2);
  Run({kEnter, kEsc});
  EXPECT_EQ(con_.beeps(), 1);
  EXPECT_EQ(Shown(Screen(1)).size(), 2u);
}

// ---- Two stations -------------------------------------------------------------

struct OtherStation {
  explicit OtherStation(const fs::path& dir)
      : file(catalogue::AlbDecl(), buf.record(), buf.NOTES, dir.string()) {
    file.Open();
    EXPECT_EQ(store::ErrorCode(), 0);
  }
  ~OtherStation() { file.Close(); }
  void Change(int32_t record, const std::string& album) {
    file.Get(record);
    ASSERT_EQ(store::ErrorCode(), 0);
    SetText(buf.ALBUM_NAME, sizeof buf.ALBUM_NAME, album);
    file.Put();
    ASSERT_EQ(store::ErrorCode(), 0);
  }
  void Delete(int32_t record) {
    file.Get(record);
    ASSERT_EQ(store::ErrorCode(), 0);
    file.Delete();
    ASSERT_EQ(store::ErrorCode(), 0);
  }
  void Add(int16_t number, const std::string& artist) {
    file.Clear();
    buf.REC_TYPE[0] = 'R';
    buf.TAPE_NUM = number;
    SetText(buf.GROUP_NAME, sizeof buf.GROUP_NAME, artist);
    file.Add();
    ASSERT_EQ(store::ErrorCode(), 0);
  }
  AlbBuffer buf{};
  store::DataFile file;
};

TEST_F(ListTest, RecordingDeletedElsewhereStaysListedAndEnterReloads) {
  Add('R', 1, "Adams");
  const int32_t baker = Add('R', 2, "Baker");
  Add('R', 3, "Cole");
  OtherStation other(dir_);
  con_.before_read[2] = [&] {
    other.Add(4, "Dunn");  // first, so that it does not take Baker's record number
    other.Delete(baker);
  };
  Run({kEnter, kDown, kEnter, kEsc});
  EXPECT_EQ(Artists(Screen(2))[1], "Baker");  // still listed
  EXPECT_TRUE(g_calls.empty());              // the form was not called
  EXPECT_EQ(Shown(Screen(3)).size(), 3u);    // reloaded: Baker gone, Dunn there
  EXPECT_EQ(Artists(Screen(3))[1], "Cole");
  EXPECT_EQ(Artists(Screen(3))[2], "Dunn");
  EXPECT_EQ(Bar(Screen(3)), 2);  // on the recording that took Baker's place
}

TEST_F(ListTest, RowsShowTheStoredValuesWhenDrawnAndAScrollDrawsOnlyTheNewRow) {
  AddNumbered(20);
  std::map<std::string, int32_t> rec;
  {
    store::DataFile& file = catalogue::AlbFile();
    file.SetOrder(0);
    while (!file.Eof()) {
      file.Next();
      std::string a(ALB.GROUP_NAME, 30);
      rec[a.substr(0, a.find(' '))] = file.Pointer();
    }
  }
  OtherStation other(dir_);
  con_.before_read[2] = [&] {
    other.Change(rec["A05"], "Changed 5");
    other.Change(rec["A16"], "Changed 16");
  };
  Run({kEnter, kEnd, kDown, kCtrlPgUp, kEsc});
  auto album = [](const Cells& c, int row) {
    std::string s = RowBytes(c, 7 + row, 43, 30);
    return s.erase(s.find_last_not_of(' ') + 1);
  };
  // After the scroll A05 (now row 4) was not drawn again; A16, the new row, was.
  EXPECT_EQ(album(Screen(3), 4), "Album of A05");
  EXPECT_EQ(album(Screen(3), 15), "Changed 16");
  // Drawing the page reads every row afresh.
  EXPECT_EQ(album(Screen(4), 5), "Changed 5");
}

// ---- The screen -----------------------------------------------------------------

TEST_F(ListTest, GoldenScreen) {
  Add('R', 7, "Adams", "First Light");
  Add('R', 1234, "baker & Sons", "\x8Eon \x0E");
  Add('R', 12, "Cole", "Tape Twelve");
  Run({kEnter, 'b', kEsc});
  const char* golden = R"( 1|╔══════════════════════════════════════════════════════════════════════════════╗|
 2|║▐                          VOXMERIL Record Selection                         ▌║|
 3|╟──────────────────────────────────────────────────────────────────────────────╢|
 4|║▐       Enter Artist Name To Start With: b                                   ▌║|
 5|╟──────────────────────────────────────────────────────────────────────────────╢|
 6|║▐ Tape #         Artist Name                    Recording Name         Reord ▌║|
 7|╠══════════════════════════════════════════════════════════════════════════════╣|
 8|║▐      7 Adams                           First Light                         ▌║|
 9|║▐   1234 baker & Sons                    Äon ♫                               ▌║|
10|║▐     12 Cole                            Tape Twelve                         ▌║|
11|║▐                                                                            ▌║|
12|║▐                                                                            ▌║|
13|║▐                                                                            ▌║|
14|║▐                                                                            ▌║|
15|║▐                                                                            ▌║|
16|║▐                                                                            ▌║|
17|║▐                                                                            ▌║|
18|║▐                                                                            ▌║|
19|║▐                                                                            ▌║|
20|║▐                                                                            ▌║|
21|║▐                                                                            ▌║|
22|║▐                                                                            ▌║|
23|╠══════════════════════════════════════════════════════════════════════════════╣|
24|║▐  [ENTER] Edit Recording  [INSERT] Add Recording  [DELETE] Delete Recording ▌║|
25|╚══════════════════════════════════════════════════════════════════════════════╝|
 1:09x80
 2:09x1 05x1 50x76 05x1 09x1
 3:09x80
 4:09x1 05x1 50x40 30x30 50x6 05x1 09x1
 5:09x80
 6:09x1 05x1 50x76 05x1 09x1
 7:09x80
 8:09x1 05x1 50x76 05x1 09x1
 9:09x1 05x1 50x2 05x69 50x5 05x1 09x1
10:09x1 05x1 50x76 05x1 09x1
11:09x1 05x1 50x76 05x1 09x1
12:09x1 05x1 50x76 05x1 09x1
13:09x1 05x1 50x76 05x1 09x1
14:09x1 05x1 50x76 05x1 09x1
15:09x1 05x1 50x76 05x1 09x1
16:09x1 05x1 50x76 05x1 09x1
17:09x1 05x1 50x76 05x1 09x1
18:09x1 05x1 50x76 05x1 09x1
19:09x1 05x1 50x76 05x1 09x1
20:09x1 05x1 50x76 05x1 09x1
21:09x1 05x1 50x76 05x1 09x1
22:09x1 05x1 50x76 05x1 09x1
23:09x80
24:09x1 05x1 50x2 5Ex73 50x1 05x1 09x1
25:09x80
)";
  EXPECT_EQ(test::Dump(Screen(2)), golden);
}

}  // namespace
}  // namespace vox
