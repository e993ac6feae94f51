// The Find screen driven by keys over small recording files in a temporary
// folder; the form and the printer are stood in for. Also Ctrl+F from the
// recording list, and another station's changes seen at the next key.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/files.h"
#include "catalogue/globals.h"
#include "catalogue/records.h"
#include "maintenance/find_screen.h"
#include "maintenance/form_fixture.h"
#include "maintenance/procedures.h"
#include "maintenance/recording_list.h"
#include "platform/keys.h"
#include "screen/facility.h"
#include "store/file.h"
#include "support/fake_console.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace vox {
namespace {

using platform::Cells;
using test::AttrAt;
using test::RowBytes;
using test::SetText;
using namespace vox::key;

// The scripted keyboard of the form tests, which can run another station's work
// just before a given key read.
using formtest::Console;

struct FormCall {
  int16_t action;
  char type;
  AlbBuffer rec;
};
std::vector<FormCall> g_forms;
std::function<void()> g_form_does;
struct PrintCall {
  std::string title;
  std::vector<int32_t> records;
};
std::vector<PrintCall> g_prints;

void Form() {
  g_forms.push_back({ACTION, SELECTED_TYPE[0], ALB});
  screen::SF().WaitKey();  // the key that closes the form
  if (g_form_does) g_form_does();
}

void Print(const std::string& title, const std::vector<int32_t>& records) {
  g_prints.push_back({title, records});
}

class FindScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.emplace("vox_find", test::TempDir::Enter::kYes);
    ResetGlobals();
    catalogue::AlbFile().Create();
    ASSERT_EQ(store::ErrorCode(), 0);
    facility_ = std::make_unique<screen::Facility>(&con_);
    screen::SetFacility(facility_.get());
    con_.KeepScreensAtReads(true);
    maintenance::ForgetFindIndex();
    maintenance::FindProcCalls() = {&Form, &Print};
    g_forms.clear();
    g_prints.clear();
    g_form_does = nullptr;
  }
  void TearDown() override {
    catalogue::AlbFile().Close();
    maintenance::ResetFindCalls();
    maintenance::ResetEdadCalls();
    maintenance::ForgetFindIndex();
    tmp_.reset();
  }

  static AlbBuffer Rec(char type, int16_t number, const std::string& artist, const std::string& title,
                       int16_t year = 0, const std::string& notes = "") {
    AlbBuffer b{};
    std::memset(&b, ' ', sizeof b);
    b.REC_TYPE[0] = type;
    b.TAPE_NUM = number;
    SetText(b.GROUP_NAME, 30, artist);
    SetText(b.ALBUM_NAME, 30, title);
    b.YEAR_RELEA = year;
    b.REORDER[0] = 'N';
    SetText(b.NOTES, 160, notes);
    return b;
  }
  // Stores a recording through the program's own file; its record number.
  int32_t Add(const AlbBuffer& rec) {
    ALB = rec;
    catalogue::AlbFile().Add();
    EXPECT_EQ(store::ErrorCode(), 0) << store::ErrorText();
    return catalogue::AlbFile().Pointer();
  }

  void Run(std::initializer_list<int> keys, void (*proc)() = &FIND) {
    con_.Keys(keys);
    try {
      proc();
    } catch (const test::ScriptEnded&) {
      ADD_FAILURE() << "the screen waited for more keys";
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
  // The result rows that show something: number and artist, blanks cut.
  static std::vector<std::string> Shown(const Cells& c) {
    std::vector<std::string> out;
    for (int r = 8; r <= 22; ++r) {
      std::string s = RowBytes(c, r, 3, 38);
      s.erase(s.find_last_not_of(' ') + 1);
      if (!s.empty()) out.push_back(s);
    }
    return out;
  }
  // The result row (1-15) with the bar; 0 when none.
  static int Bar(const Cells& c) {
    int bar = 0;
    for (int r = 1; r <= 15; ++r)
      if (AttrAt(c, 7 + r, 3) == 0x05) bar = r;
    return bar;
  }
  static std::string Row24(const Cells& c) {
    std::string s = RowBytes(c, 24, 3, 76);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }

  std::optional<test::TempDir> tmp_;
  Console con_;
  std::unique_ptr<screen::Facility> facility_;
};

TEST_F(FindScreenTest, ResultsFollowEveryKeyOverAllTypesWithNearMissesAndErrorsOnRow24) {
  Add(Rec('T', 7, "Kraftwerk", "Autobahn", 1974, "Shelf 12"));
  Add(Rec('R', 3, "Anton\xA1n Dvor\xA0k", "Symphony No. 9", 1978));
  Add(Rec('C', 5, "Kraftwerk", "Computer World", 1981));
  Add(Rec('V', 2, "Loka Sound", "Harbour", 0));
  // "oka", taken back; a near miss; a query that cannot be read, then can.
  Run({'o', 'k', 'a', kBackspace, kBackspace, kBackspace, 'k', 'r', 'a', 'f', 't', 'v', 'e', 'r', 'k',
       ' ', 'y', 'e', 'a', 'r', ':', '1', kEsc});
  // Empty query: everything, in artist order, then recording number.
  const std::vector<std::string> all = {"    3 R Anton\xA1n Dvor\xA0k", "    5 C Kraftwerk",
                                        "    7 T Kraftwerk", "    2 V Loka Sound"};
  EXPECT_EQ(Shown(Screen(0)), all);
  EXPECT_EQ(Row24(Screen(0)), "4 found  [ENTER] Edit [DEL] Delete [CTRL+P] Print [ESC] Back");
  EXPECT_EQ(Bar(Screen(0)), 1);
  EXPECT_EQ(RowBytes(Screen(0), 2, 29, 24), "VOXMERIL Find Recordings");
  // Year and reorder columns.
  EXPECT_EQ(RowBytes(Screen(0), 9, 73, 6), "1981 N");
  EXPECT_EQ(RowBytes(Screen(0), 11, 73, 6), "     N") << "a year of 0 shows blank";
  EXPECT_EQ(Shown(Screen(3)), (std::vector<std::string>{"    2 V Loka Sound"}));
  EXPECT_EQ(RowBytes(Screen(3), 4, 10, 4), "oka ");
  EXPECT_EQ(Shown(Screen(6)), all) << "Backspace back to an empty query";
  // "kraftverk": found nowhere; both Kraftwerk recordings as near misses, in their colour.
  EXPECT_EQ(Shown(Screen(15)), (std::vector<std::string>{"    5 C Kraftwerk", "    7 T Kraftwerk"}));
  EXPECT_EQ(AttrAt(Screen(15), 9, 3), 0x5B);
  EXPECT_EQ(Row24(Screen(15)).substr(0, 16), "0 found, 2 near ");
  EXPECT_EQ(Shown(Screen(17)), std::vector<std::string>{});
  EXPECT_EQ(Row24(Screen(17)), "Nothing found  [ENTER] Edit [DEL] Delete [CTRL+P] Print [ESC] Back");
  // "year:1" reads; "year:" alone does not, and row 24 says why.
  EXPECT_EQ(Row24(Screen(21)), "\"year:\" needs a value");
  EXPECT_EQ(AttrAt(Screen(21), 24, 3), 0x4F);
  EXPECT_EQ(Row24(Screen(22)).substr(0, 13), "Nothing found");
  EXPECT_EQ(con_.beeps(), 0);
}

TEST_F(FindScreenTest, PagingMovesTheBarOverAllResults) {
  for (int i = 1; i <= 40; ++i) {
    char artist[8];
    std::snprintf(artist, sizeof artist, "A%02d", i);
    Add(Rec('R', int16_t(i), artist, "Title"));
  }
  Run({kDown, kPgDn, kPgDn, kPgDn, kUp, kHome, kEnd, kPgUp, kEsc});
  EXPECT_EQ(Bar(Screen(1)), 2);
  EXPECT_EQ(Shown(Screen(2)).front(), "   16 R A16");
  EXPECT_EQ(Bar(Screen(2)), 2);  // result 17
  EXPECT_EQ(Shown(Screen(3)).front(), "   26 R A26") << "the last full page";
  EXPECT_EQ(Bar(Screen(3)), 7);   // result 32
  EXPECT_EQ(Bar(Screen(4)), 15);  // result 40, the last
  EXPECT_EQ(Bar(Screen(5)), 14);
  EXPECT_EQ(Shown(Screen(6)).front(), "    1 R A01");
  EXPECT_EQ(Bar(Screen(6)), 1);
  EXPECT_EQ(Bar(Screen(7)), 15);
  EXPECT_EQ(Shown(Screen(8)).front(), "   11 R A11");
}

TEST_F(FindScreenTest, EnterAndDelCallTheFormAndTheResultsAreSearchedAgain) {
  Add(Rec('T', 7, "Kraftwerk", "Autobahn", 1974));
  Add(Rec('C', 5, "Kraftwerk", "Computer World", 1981));
  Add(Rec('R', 9, "Kraftwerk", "Radio", 1975));
  ACTION = 9;
  SELECTED_TYPE[0] = 'V';
  int step = 0;
  g_form_does = [&] {
    if (step++ == 0) {
      // A change: the artist moves the recording to the end of the results.
      SetText(ALB.GROUP_NAME, 30, "Kraftwerk (live)");
      catalogue::AlbFile().Put();
    } else {
      catalogue::AlbFile().Delete();
    }
    ASSERT_EQ(store::ErrorCode(), 0);
    ACTION = 0;
  };
  // "kraft", bar to Autobahn, change it (the form's key), then delete Radio.
  Run({'k', 'r', 'a', 'f', 't', kDown, kEnter, kEsc, kUp, kDel, kEsc, kEsc});
  ASSERT_EQ(g_forms.size(), 2u);
  EXPECT_EQ(g_forms[0].action, catalogue::kChange);
  EXPECT_EQ(g_forms[0].type, 'T') << "SELECTED_TYPE is the recording's own type in the form";
  EXPECT_EQ(int(g_forms[0].rec.TAPE_NUM), 7);
  EXPECT_EQ(g_forms[1].action, catalogue::kDelete);
  EXPECT_EQ(g_forms[1].type, 'R');
  EXPECT_EQ(int(g_forms[1].rec.TAPE_NUM), 9);
  EXPECT_EQ(ACTION, 9) << "restored after the form";
  EXPECT_EQ(SELECTED_TYPE[0], 'V') << "restored after the form";
  // After the change: in its new place, the bar still on it.
  EXPECT_EQ(Shown(Screen(8)), (std::vector<std::string>{"    5 C Kraftwerk", "    9 R Kraftwerk",
                                                        "    7 T Kraftwerk (live)"}));
  EXPECT_EQ(Bar(Screen(8)), 3);
  // After the delete: the bar keeps its place.
  EXPECT_EQ(Shown(Screen(11)), (std::vector<std::string>{"    5 C Kraftwerk", "    7 T Kraftwerk (live)"}));
  EXPECT_EQ(Bar(Screen(11)), 2);
}

TEST_F(FindScreenTest, CtrlPPrintsTheFoundRecordingsInTheirOrderUnderTheQuery) {
  const int32_t a = Add(Rec('T', 7, "Kraftwerk", "Autobahn", 1974));
  const int32_t b = Add(Rec('C', 5, "Abba", "Arrival", 1976));
  Add(Rec('R', 9, "Other", "Nothing", 1990));
  Run({'y', 'e', 'a', 'r', ':', '1', '9', '7', '0', '-', '1', '9', '7', '9', Ctrl('p'), kEsc});
  ASSERT_EQ(g_prints.size(), 1u);
  EXPECT_EQ(g_prints[0].title, "Found: year:1970-1979");
  EXPECT_EQ(g_prints[0].records, (std::vector<int32_t>{b, a}));
}

TEST_F(FindScreenTest, AnotherStationsAddAndDeleteShowAtTheNextKey) {
  Add(Rec('R', 1, "Abba", "Arrival"));
  const int32_t gone = Add(Rec('R', 2, "Abba", "Voulez-Vous"));
  AlbBuffer other_buf{};
  store::DataFile other(catalogue::AlbDecl(), other_buf.record(), other_buf.NOTES, tmp_->str());
  other.Open();
  ASSERT_EQ(store::ErrorCode(), 0);
  con_.before_read[2] = [&] {
    other_buf = Rec('T', 3, "Abba", "Waterloo");
    other.Add();
    other.Get(gone);
    other.Delete();
    ASSERT_EQ(store::ErrorCode(), 0);
  };
  Run({'a', 'b', 'b', kEsc});
  EXPECT_EQ(Shown(Screen(2)), (std::vector<std::string>{"    1 R Abba", "    2 R Abba"}));
  EXPECT_EQ(Shown(Screen(3)), (std::vector<std::string>{"    1 R Abba", "    3 T Abba"}));
}

// Ctrl+F on the recording list: Find, then the list read afresh with the bar
// on the recording it was on.
char g_type = 'R';
void Chooser() {
  SELECTED_TYPE[0] = g_type;
  screen::SF().WaitKey();
}

TEST_F(FindScreenTest, CtrlFFromTheRecordingListAndBack) {
  Add(Rec('R', 1, "Abba", "Arrival"));
  Add(Rec('R', 2, "Beatles", "Abbey Road"));
  Add(Rec('R', 3, "Cure", "Disintegration"));
  maintenance::EdadCalls() = {&Chooser, &Form};
  g_form_does = [] {
    SetText(ALB.GROUP_NAME, 30, "Aardvark");  // moves to the top of the list
    catalogue::AlbFile().Put();
    ACTION = 0;
  };
  // Chooser's key; bar to Cure; Ctrl+F; "cure", Enter (form, its key), Esc; list: Esc.
  Run({kEnter, kDown, kDown, Ctrl('f'), 'c', 'u', 'r', 'e', kEnter, kEsc, kEsc, kEsc}, &EDAD_ALB);
  ASSERT_EQ(g_forms.size(), 1u);
  EXPECT_EQ(int(g_forms[0].rec.TAPE_NUM), 3);
  const Cells& back = Screen(11);  // the list again, waiting for its last Esc
  EXPECT_EQ(RowBytes(back, 2, 29, 25), "VOXMERIL Record Selection");
  EXPECT_EQ(RowBytes(back, 8, 11, 8), "Aardvark");
  EXPECT_EQ(AttrAt(back, 8, 5), 0x05) << "the bar on the recording it was on";
}

}  // namespace
}  // namespace vox
