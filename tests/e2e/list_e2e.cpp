// The recording list in the real program on a pseudo-terminal, from an empty
// folder: choose a type, add three recordings through the form, find one by
// typing, change it, delete it, and leave; the screens read back through an
// independent terminal emulator and the files read back through the store.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/files.h"
#include "e2e/program_fixture.h"
#include "platform/cp437.h"
#include "catalogue/records.h"
#include "store/file.h"

namespace vox {
namespace {

using test::PtySession;
namespace keys = test::keys;

class ListE2E : public test::ProgramE2E {
 protected:
  // A list row as the screen shows it: frame, half block, columns 3-4 blank,
  // the 69 list columns, the fill up to column 78, half block, frame.
  static std::string ListRow(int number, const std::string& artist, const std::string& album) {
    std::string cells = " ";
    if (number != 0) {
      std::string n = std::to_string(number);
      cells += std::string(4 - n.size(), ' ') + n + " " + Pad(artist) + "  " + Pad(album) + " ";
    } else {
      cells = std::string(69, ' ');
    }
    return platform::Cp437ToUtf8("\xBA\xDE  " + cells + "     \xDD\xBA");
  }
  static std::string Pad(std::string s) {
    s.resize(30, ' ');
    return s;
  }
  // The list row (1-15) whose cells carry the bar colour (magenta on black).
  static int BarRow(const PtySession& s) {
    int bar = 0;
    for (int r = 1; r <= 15; ++r) {
      test::ScreenCell c = s.screen().Cell(7 + r, 5);
      if (c.fg == 5 && c.bg == 0) {
        EXPECT_EQ(bar, 0);
        bar = r;
        EXPECT_EQ(s.screen().Cell(7 + r, 73).bg, 0);
        EXPECT_EQ(s.screen().Cell(7 + r, 74).bg, 5);
      } else {
        EXPECT_EQ(c.bg, 5) << "row " << r;
        EXPECT_EQ(c.fg, 0) << "row " << r;
      }
    }
    return bar;
  }
  void ExpectRows(const PtySession& s, const std::vector<std::string>& rows) {
    for (int r = 1; r <= 15; ++r) {
      const std::string want = r <= static_cast<int>(rows.size()) ? rows[r - 1] : ListRow(0, "", "");
      EXPECT_EQ(s.screen().Row(7 + r), want) << "list row " << r;
    }
  }
};

TEST_F(ListE2E, AddFindChangeDeleteAndLeave) {
  PtySession s(Options());
  ASSERT_TRUE(s.WaitForText("(Press any key to continue)"));
  Keys(s, {keys::kEnter});  // title screen
  ASSERT_TRUE(s.screen().Contains("Edit/Add/Delete Recordings"));
  Keys(s, {keys::kEnter});  // first menu item: the list, which asks for the type
  ASSERT_TRUE(s.screen().Contains("Enter Recording Type:"));
  EXPECT_TRUE(s.screen().Contains("VOXMERIL Record Selection"));  // already drawn beneath
  Keys(s, {"c", keys::kEnter});

  // No recording of type C: the form opens at once for an add.
  ASSERT_TRUE(s.screen().Contains("Record will be Added"));
  Keys(s, {"Zappa", keys::kEnter, "Hot Rats", keys::kEnter, "A1", keys::kEnter, "1969", keys::kEnter,
           keys::kEnter});
  ASSERT_FALSE(s.screen().Contains("Record will be Added"));
  ExpectRows(s, {ListRow(1, "Zappa", "Hot Rats")});
  EXPECT_EQ(BarRow(s), 1);
  EXPECT_EQ(s.screen().cursor().row, 4);
  EXPECT_EQ(s.screen().cursor().col, 43);

  Keys(s, {keys::kIns});
  ASSERT_TRUE(s.screen().Contains("Record will be Added"));
  Keys(s, {"Adams", keys::kEnter, "First", keys::kCtrlEnter});
  Keys(s, {keys::kIns, "Brown", keys::kEnter, "Second", keys::kCtrlEnter});
  ExpectRows(s, {ListRow(2, "Adams", "First"), ListRow(3, "Brown", "Second"), ListRow(1, "Zappa", "Hot Rats")});
  EXPECT_EQ(BarRow(s), 2);  // on the recording just added

  // Find by typing: Home first, so that only the locator can bring the bar back.
  Keys(s, {keys::kHome});
  EXPECT_EQ(BarRow(s), 1);
  Keys(s, {"b"});
  EXPECT_EQ(BarRow(s), 2);
  EXPECT_EQ(s.screen().Cell(4, 43).ch, U'b');
  EXPECT_EQ(s.screen().Cell(4, 43).bg, 3);  // the locator in black on cyan
  EXPECT_EQ(s.screen().cursor().col, 44);

  // Change the artist: the recording moves to its new place, the bar with it.
  Keys(s, {keys::kEnter});
  ASSERT_TRUE(s.screen().Contains("Record will be Changed"));
  Keys(s, {"Zz", keys::kCtrlEnter});
  ExpectRows(s, {ListRow(2, "Adams", "First"), ListRow(1, "Zappa", "Hot Rats"), ListRow(3, "Zzown", "Second")});
  EXPECT_EQ(BarRow(s), 3);
  EXPECT_EQ(s.screen().Cell(4, 43).ch, U' ');  // the form's key emptied the locator
  EXPECT_EQ(s.screen().cursor().col, 43);

  // Delete it: the row goes, the bar keeps its row if it can.
  Keys(s, {keys::kDel});
  ASSERT_TRUE(s.screen().Contains("Press Enter to Delete"));
  Keys(s, {keys::kEnter});
  ExpectRows(s, {ListRow(2, "Adams", "First"), ListRow(1, "Zappa", "Hot Rats")});
  EXPECT_EQ(BarRow(s), 1);  // row 3 shows nothing now: the bar goes to the top

  Keys(s, {keys::kEsc});
  ASSERT_TRUE(s.screen().Contains("Print ALL Recordings"));  // the main menu again
  EXPECT_FALSE(s.screen().Contains("VOXMERIL Record Selection"));
  s.Send(keys::kEsc);
  EXPECT_EQ(s.WaitExit(), 0);

  // The files: two recordings of type C, and the last number handed out is 3.
  AlbBuffer buf{};
  store::DataFile alb(catalogue::AlbDecl(), buf.record(), buf.NOTES, dir_.string());
  alb.Open();
  ASSERT_EQ(store::ErrorCode(), 0);
  std::vector<std::string> stored;
  alb.SetOrder(0);
  while (!alb.Eof()) {
    alb.Next();
    if (store::ErrorCode() != 0) break;
    stored.push_back(std::to_string(buf.TAPE_NUM) + "|" + std::string(buf.REC_TYPE, 1) + "|" +
                     std::string(buf.GROUP_NAME, 30) + "|" + std::string(buf.ALBUM_NAME, 30) + "|" +
                     std::string(buf.ORDER_NUM, 12) + "|" + std::to_string(buf.YEAR_RELEA) + "|" +
                     std::string(buf.REORDER, 1));
  }
  alb.Close();
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{
                        "1|C|" + Pad("Zappa") + "|" + Pad("Hot Rats") + "|A1          |1969|N",
                        "2|C|" + Pad("Adams") + "|" + Pad("First") + "|            |0| ",
                    }));
  CtlBuffer ctl{};
  store::DataFile control(catalogue::CtlDecl(), ctl.record(), nullptr, dir_.string());
  control.Open();
  ASSERT_EQ(store::ErrorCode(), 0);
  control.Get(1);
  EXPECT_EQ(ctl.TAPE_NUM, 3);
  control.Close();
}

}  // namespace
}  // namespace vox

namespace vox {
namespace {

// Ctrl+Enter in the type chooser (Ctrl+J, or the kitty keyboard protocol's
// sequence) chooses the letter under the bar as Enter does: the list goes on,
// here straight to the add form of an empty catalogue, and the program still
// hears every key.
TEST_F(ListE2E, CtrlEnterInTheChooserGoesOnToTheList) {
  struct {
    std::string_view ctrl_enter, type, artist;
  } cases[] = {{"\n", "v", "Miles"}, {"\x1b[13;5u", "t", "Coltrane"}};
  for (const auto& c : cases) {
    PtySession s(Options());
    ASSERT_TRUE(s.WaitForText("(Press any key to continue)"));
    Keys(s, {keys::kEnter, keys::kEnter});
    ASSERT_TRUE(s.screen().Contains("Enter Recording Type:"));
    Keys(s, {c.type});
    s.SendRaw(c.ctrl_enter);
    // No recording of that type yet: the form opens at once for an add.
    ASSERT_TRUE(s.WaitForText("Record will be Added")) << c.artist;
    Keys(s, {c.artist, keys::kCtrlEnter});  // the form, completed with Ctrl+Enter
    ASSERT_TRUE(s.WaitForText("VOXMERIL Record Selection"));
    ASSERT_TRUE(s.WaitStable());
    EXPECT_TRUE(s.screen().Contains(c.artist));
    Keys(s, {keys::kEsc, keys::kEsc});  // the list, the menu
    EXPECT_EQ(s.WaitExit(), 0);
  }
}

}  // namespace
}  // namespace vox
