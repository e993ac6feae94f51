// Field input: the input step, entry fields, menus, alert keys, Ctrl+Break.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/exit.h"
#include "platform/keys.h"
#include "screen/facility.h"
#include "support/fake_console.h"

namespace vox::screen {
namespace {

using test::AttrAt;
using test::FakeConsole;
using test::RowBytes;
using test::RowText;

// A window covering the whole 25 × 80 screen from row 1, column 1.
Window Full(uint8_t fill = 0x31, std::string help = "") {
  Window w;
  w.rows = 25;
  w.cols = 80;
  w.row = 1;
  w.col = 1;
  w.fill = fill;
  w.help = std::move(help);
  return w;
}

// The variables have no terminator, so they are compared by length.
std::string Str(const char* p, int n) {
  return std::string(p, n);
}

// ---- Text entry -----------------------------------------------------------------

struct TextCase {
  const char* name;
  const char* initial;  // 10 characters
  std::vector<int> keys;
  bool insert;
  const char* want;  // the variable afterwards
  int want_field;    // last field
  int want_beeps;
};

// Each case is a pass field followed by a ten-character entry field, so a forward finish reports
// field 2 and a backward one field 1. Tab stops lie at offsets 0 and 8 and just past the field:
// from "abc", Tab goes to offset 8, and a second Tab goes past the end, where Del and a third Tab
// beep. End goes after the last non-blank, or onto offset 9 when the field is full.
TEST(TextEntry, KeysOfTheTable) {
  using namespace key;
  const TextCase cases[] = {
      {"overwrite", "abcdefghij", {'X', 'Y', kEnter}, false, "XYcdefghij", 2, 0},
      {"Down completes", "abc       ", {'X', kDown}, false, "Xbc       ", 2, 0},
      {"Esc after typing puts back and stays",
       "abcdefghij",
       {'X', kEsc, 'Z', kEnter},
       false,
       "Zbcdefghij",
       2,
       0},
      {"second Esc moves back", "abcdefghij", {'X', kEsc, kEsc}, false, "abcdefghij", 1, 0},
      {"Up discards and moves back", "abcdefghij", {'X', kUp}, false, "abcdefghij", 1, 0},
      {"insert into a full field beeps", "abcdefghij", {'X', kEnter}, true, "abcdefghij", 2, 1},
      {"insert with room", "abc       ", {'X', kEnter}, true, "Xabc      ", 2, 0},
      {"typing past the end beeps",
       "          ",
       {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', 'x', kEnter},
       false,
       "1234567890",
       2,
       1},
      {"Backspace in overwrite blanks",
       "abc       ",
       {kEnd, kBackspace, kEnter},
       false,
       "ab        ",
       2,
       0},
      {"Backspace in insert closes up",
       "abcd      ",
       {kRight, kRight, kBackspace, kEnter},
       true,
       "acd       ",
       2,
       0},
      {"Backspace at the start does nothing",
       "abc       ",
       {kBackspace, kEnter},
       false,
       "abc       ",
       2,
       0},
      {"Del shifts left", "abc       ", {kDel, kEnter}, false, "bc        ", 2, 0},
      {"Del after the end beeps",
       "abc       ",
       {kTab, kTab, kDel, kEnter},
       false,
       "abc       ",
       2,
       1},
      {"keypad * inserts a blank", "abc       ", {kPadStar, kEnter}, false, " abc      ", 2, 0},
      {"keypad * in a full field beeps",
       "abcdefghij",
       {kPadStar, kEnter},
       false,
       "abcdefghij",
       2,
       1},
      {"Tab to column 8", "abc       ", {kTab, 'X', kEnter}, false, "abc     X ", 2, 0},
      {"Tab stops after the end, then beeps",
       "abc       ",
       {kTab, kTab, kTab, kEnter},
       false,
       "abc       ",
       2,
       1},
      {"Shift+Tab back to 8",
       "abcdefghij",
       {kEnd, kShiftTab, 'X', kEnter},
       false,
       "abcdefghXj",
       2,
       0},
      {"Shift+Tab at the start beeps",
       "abc       ",
       {kShiftTab, kEnter},
       false,
       "abc       ",
       2,
       1},
      {"Left at the start beeps", "abc       ", {kLeft, kEnter}, false, "abc       ", 2, 1},
      {"End on a full field is the last position",
       "abcdefghij",
       {kEnd, 'X', kEnter},
       false,
       "abcdefghiX",
       2,
       0},
      {"End after the last non-blank",
       "ab        ",
       {kEnd, 'X', kEnter},
       false,
       "abX       ",
       2,
       0},
      {"Home", "abc       ", {kEnd, kHome, 'X', kEnter}, false, "Xbc       ", 2, 0},
      {"Ctrl+Home blanks",
       "abcdefghij",
       {kRight, kCtrlHome, 'q', kEnter},
       false,
       "q         ",
       2,
       0},
      {"Ctrl+End blanks to the end",
       "abcdefghij",
       {kRight, kCtrlEnd, kEnter},
       false,
       "a         ",
       2,
       0},
      {"Ins toggles to insert", "abc       ", {kIns, 'X', kEnter}, false, "Xabc      ", 2, 0},
      {"other keys beep", "abc       ", {kPgUp, kF5, kEnter}, false, "abc       ", 2, 2},
      {"characters above 127",
       "abc       ",
       {0x81, kEnter},
       false,
       "\x81"
       "bc       ",
       2,
       0},
  };
  for (const auto& c : cases) {
    FakeConsole con;
    Facility f(&con);
    char var[10];
    std::memcpy(var, c.initial, 10);
    ScreenDesc d;
    d.window = Full();
    // The entry field uses colour 0x0A and selection colour 0x0C.
    d.elements = {PassField(1, 1), EntryField(5, 10, TextPic(10), Var::Txt(var, 10), 0x0A, 0x0C)};
    f.SetInsertMode(c.insert);
    f.OpenScreen(d);
    // The first step stops on the pass field without reading a key, so the keys are queued only
    // after it.
    f.InputStep();  // the pass field
    for (int k : c.keys) con.Key(k);
    f.InputStep();
    EXPECT_EQ(Str(var, 10), c.want) << c.name;
    EXPECT_EQ(f.LastField(), c.want_field) << c.name;
    EXPECT_EQ(con.beeps(), c.want_beeps) << c.name;
    // Every queued key must have been used by the step.
    EXPECT_EQ(con.remaining(), 0u) << c.name;
    EXPECT_EQ(RowBytes(f.cells(), 5, 10, 10), c.want) << c.name;
    // After editing, the field is drawn in its own colour rather than the selection colour.
    EXPECT_EQ(AttrAt(f.cells(), 5, 10), 0x0A) << c.name;  // own colour again
  }
}

TEST(TextEntry, SelectionColourCursorShapeAndInsertOption) {
  FakeConsole con;
  Facility f(&con);
  char var[6] = {'a', 'b', ' ', ' ', ' ', ' '};
  ScreenDesc d;
  d.window = Full();
  Element e = EntryField(3, 5, TextPic(6), Var::Txt(var, 6), 0x0A, 0x0C);
  // The field's own insert option applies while it is edited, whatever the facility's mode.
  e.insert_mode = true;
  d.elements = {e};
  f.OpenScreen(d);
  f.HideCursor();
  con.Keys({key::kRight, key::kIns, key::kEnter});
  std::vector<platform::Cursor> seen;
  // Passes every call to the fake console and records the cursor of each Present, so the cursor's
  // shape and place can be read for each key.
  struct Spy : platform::Console {
    FakeConsole& inner;
    std::vector<platform::Cursor>& seen;
    Spy(FakeConsole& i, std::vector<platform::Cursor>& s) : inner(i), seen(s) {}
    void Present(const platform::Cells& c, const platform::Cursor& k) override {
      inner.Present(c, k);
      seen.push_back(k);
    }
    int ReadKey() override { return inner.ReadKey(); }
    bool BreakPending() override { return inner.BreakPending(); }
    void Beep() override { inner.Beep(); }
  } spy(con, seen);
  Facility g(&spy);
  g.OpenScreen(d);
  g.HideCursor();
  g.InputStep();
  // One Present is made for each of the three key reads.
  ASSERT_EQ(seen.size(), 3u);
  // In insert mode the cursor is a block at the field's first cell. After Right it is one column
  // on, and after Ins it is an underline.
  EXPECT_EQ(seen[0].shape, platform::CursorShape::Block);  // the field's insert option
  EXPECT_EQ(seen[0].row, 3);
  EXPECT_EQ(seen[0].col, 5);
  EXPECT_EQ(seen[1].col, 6);
  EXPECT_EQ(seen[2].shape, platform::CursorShape::Underline);  // Ins toggled it
  EXPECT_EQ(AttrAt(con.cells(), 3, 5), 0x0C);                  // selection colour while edited
  // After the step, the insert mode and the hidden cursor from before the field are put back.
  EXPECT_FALSE(g.InsertMode());                                // the mode before is restored
  EXPECT_EQ(g.cursor().shape, platform::CursorShape::Hidden);  // and the cursor as it was
}

TEST(TextEntry, LeftJustifyRemovesLeadingBlanksWhenStored) {
  // Each keypad * inserts a blank at the start, so the field shows "  ab    " before it is stored.
  FakeConsole con{key::kPadStar, key::kPadStar, key::kEnter};
  Facility f(&con);
  char var[8] = {'a', 'b', ' ', ' ', ' ', ' ', ' ', ' '};
  ScreenDesc d;
  d.window = Full();
  Element e = EntryField(3, 5, TextPic(8), Var::Txt(var, 8), 0x0A);
  e.left_justify = true;
  d.elements = {e};
  f.OpenScreen(d);
  f.InputStep();
  // Leading blanks are removed when the value is stored, and the field is redrawn from the stored
  // value.
  EXPECT_EQ(Str(var, 8), "ab      ");
  EXPECT_EQ(RowBytes(f.cells(), 3, 5, 8), "ab      ");
}

// ---- Numeric entry -----------------------------------------------------------

struct NumberCase {
  const char* name;
  int16_t initial;
  std::vector<int> keys;
  int16_t want;
  const char* shown;
  int want_field;
  int want_beeps;
};

// NumPic(4) shows the number right-aligned in four cells, with no sign shown. A digit typed first
// replaces the old number, a space adds a zero digit ('1', ' ' gives 10), and '-' or '+' completes
// the field with that sign. Backspace without typing drops the last digit of the old value, so
// 1988 becomes 198. Esc after typing restores the value, and Esc or Up without storing moves back
// to field 1.
TEST(NumericEntry, Rules) {
  using namespace key;
  const NumberCase cases[] = {
      {"digits replace the old number", 1988, {'2', '0', '0', '1', kEnter}, 2001, "2001", 2, 0},
      {"one digit", 1988, {'5', kEnter}, 5, "   5", 2, 0},
      {"minus completes negative", 1988, {'1', '2', '-'}, -12, "  12", 2, 0},
      {"keypad minus", 0, {'3', kPadMinus}, -3, "   3", 2, 0},
      {"plus completes positive", -40, {kPadPlus}, 40, "  40", 2, 0},
      {"plus key", 5, {'+'}, 5, "   5", 2, 0},
      {"space counts as zero", 1988, {'1', ' ', kEnter}, 10, "  10", 2, 0},
      {"letters beep", 1988, {'x', kEnter}, 1988, "1988", 2, 1},
      {"Del beeps", 1988, {kDel, kEnter}, 1988, "1988", 2, 1},
      {"a fifth digit beeps", 0, {'1', '2', '3', '4', '5', kEnter}, 1234, "1234", 2, 1},
      {"Backspace drops the last digit", 1988, {kBackspace, kEnter}, 198, " 198", 2, 0},
      {"Ctrl+Home clears", 1988, {kCtrlHome, kEnter}, 0, "   0", 2, 0},
      {"Esc after typing puts back", 1988, {'7', kEsc, kEnter}, 1988, "1988", 2, 0},
      {"Esc without typing moves back", 1988, {kEsc}, 1988, "1988", 1, 0},
      {"Up moves back without storing", 1988, {'7', kUp}, 1988, "1988", 1, 0},
      {"zero shows as one 0", 0, {kEnter}, 0, "   0", 2, 0},
  };
  for (const auto& c : cases) {
    FakeConsole con;
    Facility f(&con);
    int16_t var = c.initial;
    ScreenDesc d;
    d.window = Full();
    Element e = EntryField(4, 35, NumPic(4), Var::I16(&var), 0x0A, 0x0C);
    e.insert_mode = true;
    e.num_lock = true;
    d.elements = {PassField(1, 1), e};
    f.OpenScreen(d);
    f.InputStep();
    for (int k : c.keys) con.Key(k);
    f.InputStep();
    EXPECT_EQ(var, c.want) << c.name;
    EXPECT_EQ(RowBytes(f.cells(), 4, 35, 4), c.shown) << c.name;
    EXPECT_EQ(f.LastField(), c.want_field) << c.name;
    EXPECT_EQ(con.beeps(), c.want_beeps) << c.name;
  }
}

// The picture has room for five digits, but int16_t holds at most 32767. After "4000", a final '0'
// would make 40000, so it is refused with one beep and 4000 is stored.
TEST(NumericEntry, NeverOverflowsItsVariable) {
  FakeConsole con;
  con.Type("40000").Key(key::kEnter);
  Facility f(&con);
  int16_t var = 0;
  ScreenDesc d;
  d.window = Full();
  d.elements = {EntryField(4, 35, NumPic(5), Var::I16(&var), 0x0A)};
  f.OpenScreen(d);
  f.InputStep();
  EXPECT_EQ(var, 4000);
  EXPECT_EQ(con.beeps(), 1);
}

// ---- Menus ----------------------------------------------------------------------

// A menu field with items at the given positions (relative to a full screen).
struct MenuScreen {
  // The screen is a pass field, a menu field at row 1, column 70, and one item per position. Item
  // texts begin with A, B, C and so on, in order, for the letter search.
  ScreenDesc d;
  MenuScreen(const std::vector<std::pair<int, int>>& at, bool wrap, Var var = {}, int width = 0) {
    d.window = Full(0x47);
    d.elements.push_back(PassField(1, 1));
    // A width of 0 gives the menu field no picture to show its choice in.
    d.elements.push_back(
        MenuField(1, 70, width ? TextPic(width) : Picture{}, var, 0x0A, 0x0C, wrap));
    char name = 'A';
    for (auto [r, c] : at)
      d.elements.push_back(MenuItem(r, c, std::string(1, name++) + "item", 0x4B, 0x21));
  }
};

struct MenuCase {
  const char* name;
  std::vector<std::pair<int, int>> at;
  bool wrap;
  std::vector<int> keys;
  int want_choice;
  int want_field;
  int want_beeps = 0;
};

// The column stacks three items at column 10, and the row places three on row 5. Without the wrap
// option, Up on the top item or Shift+Tab before the first moves back to field 1 with no choice,
// and Down past the bottom goes forward with no choice. Left and Right wrap within a row either
// way. Letters match the first character of items regardless of case: 'c' picks Citem, then 'B'
// picks Bitem.
TEST(Menu, KeysWrapAndNoWrap) {
  using namespace key;
  const std::vector<std::pair<int, int>> column = {{5, 10}, {6, 10}, {7, 10}};
  const std::vector<std::pair<int, int>> row = {{5, 10}, {5, 20}, {5, 30}};
  const MenuCase cases[] = {
      {"Enter on the first", column, true, {kEnter}, 1, 2},
      {"Down on the bottom wraps to the top", column, true, {kDown, kDown, kDown, kEnter}, 1, 2},
      {"Up on the top wraps to the bottom", column, true, {kUp, kEnter}, 3, 2},
      {"Up on the top without wrap moves back", column, false, {kUp}, 0, 1},
      {"Down on the bottom without wrap: forward, no choice",
       column,
       false,
       {kDown, kDown, kDown},
       0,
       2},
      {"one row without wrap: Down leaves without a choice", row, false, {kRight, kDown}, 0, 2},
      {"one row with wrap: Down chooses", row, true, {kRight, kDown}, 2, 2},
      {"Right wraps within the row", row, false, {kRight, kRight, kRight, kEnter}, 1, 2},
      {"Left wraps within the row", row, false, {kLeft, kEnter}, 3, 2},
      {"Tab past the last without wrap", row, false, {kTab, kTab, kTab}, 0, 2},
      {"Tab past the last with wrap", row, true, {kTab, kTab, kTab, kEnter}, 1, 2},
      {"Shift+Tab before the first without wrap", row, false, {kShiftTab}, 0, 1},
      {"Shift+Tab before the first with wrap", row, true, {kShiftTab, kEnter}, 3, 2},
      {"Home and End", row, false, {kEnd, kEnter}, 3, 2},
      {"End then Home", column, false, {kEnd, kHome, kEnter}, 1, 2},
      {"Esc moves back", column, false, {kDown, kEsc}, 0, 1},
      {"letter search, any case", column, false, {'c', 'B', kEnter}, 2, 2},
      {"a letter that matches nothing beeps", column, false, {'z', kEnter}, 1, 2, 1},
      // Only a-z fold: bytes of code page 437 whose low bits spell a letter
      // ('┬', 'π') match no item.
      {"a byte above ASCII matches no letter", column, false, {0xC2, 0xE3, kEnter}, 1, 2, 2},
      {"other keys beep", column, false, {kPgDn, kEnter}, 1, 2, 1},
  };
  for (const auto& c : cases) {
    FakeConsole con;
    Facility f(&con);
    MenuScreen m(c.at, c.wrap);
    f.OpenScreen(m.d);
    f.InputStep();
    // A choice of 9 is set beforehand, so a result of 0 shows that the step itself reported no
    // choice.
    f.SetLastChoice(9);
    for (int k : c.keys) con.Key(k);
    f.InputStep();
    EXPECT_EQ(f.LastChoice(), c.want_choice) << c.name;
    EXPECT_EQ(f.LastField(), c.want_field) << c.name;
    EXPECT_EQ(con.beeps(), c.want_beeps) << c.name;
    EXPECT_EQ(con.remaining(), 0u) << c.name;
  }
}

// The main menu's layout: Left and Right follow the distance rule, since no two
// items share a row; Up and Down step through the items with the wrap option.
TEST(Menu, DistanceRuleOnTheMainMenuLayout) {
  // The six items of the main menu, each on its own row, at the rows and columns given.
  const std::vector<std::pair<int, int>> at = {{5, 28},  {7, 31},  {9, 26},
                                               {11, 31}, {13, 30}, {15, 34}};
  const char* texts[] = {"Edit/Add/Delete Recordings",      "Print ALL Recordings",
                         "Print REORDERED Recordings Only", "Print Specific Artist",
                         "Print By Recording Type",         "Return to DOS"};
  // Up, Down, Left, Right for each item.
  const int want[6][4] = {{6, 2, 3, 2}, {1, 3, 1, 6}, {2, 4, 2, 2},
                          {3, 5, 5, 6}, {4, 6, 3, 4}, {5, 1, 5, 5}};
  // The columns of want are Up, Down, Left and Right, and its values are 1-based items. For item
  // 1, Up wraps to 6 and Down goes to 2.
  const int dirs[4] = {key::kUp, key::kDown, key::kLeft, key::kRight};
  for (int item = 0; item < 6; ++item) {
    for (int d = 0; d < 4; ++d) {
      FakeConsole con;
      Facility f(&con);
      ScreenDesc s;
      s.window = Full(0x47);
      s.elements = {PassField(1, 1), MenuField(1, 1, {}, {}, 0x47, {}, true)};
      for (int i = 0; i < 6; ++i)
        s.elements.push_back(MenuItem(at[i].first, at[i].second, texts[i], 0x4B, 0x21));
      f.OpenScreen(s);
      f.InputStep();
      // With the wrap option on, Down steps through the items in order, so item + 1 is reached
      // with item Downs from the first.
      for (int i = 0; i < item; ++i) con.Key(key::kDown);
      con.Keys({dirs[d], key::kEnter});
      f.InputStep();
      EXPECT_EQ(f.LastChoice(), want[item][d]) << "item " << item + 1 << " direction " << d;
    }
  }
}

// Items 2 to 5 start with P. Starting on item 1, five 'p's go to 2, 3, 4 and 5, then wrap back to
// 2.
TEST(Menu, LetterSearchCyclesThroughMatchingItems) {
  FakeConsole con;
  Facility f(&con);
  ScreenDesc s;
  s.window = Full(0x47);
  s.elements = {PassField(1, 1), MenuField(1, 1, {}, {}, 0x47, {}, true)};
  const char* texts[] = {"Edit",           "Print ALL", "Print REORDERED",
                         "Print Specific", "Print By",  "Return"};
  for (int i = 0; i < 6; ++i) s.elements.push_back(MenuItem(5 + 2 * i, 30, texts[i], 0x4B, 0x21));
  f.OpenScreen(s);
  f.InputStep();
  con.Keys({'p', 'p', 'p', 'p', 'p', key::kEnter});
  f.InputStep();
  EXPECT_EQ(f.LastChoice(), 2);
}

TEST(Menu, VariableStartingItemColoursAndStore) {
  FakeConsole con;
  Facility f(&con);
  char reorder = 'Y';
  ScreenDesc s;
  s.window = Full(0x31);
  // The menu field shows the variable's one byte. Items N and Y use 0x31 and 0x13 under the bar.
  s.elements = {PassField(1, 1), MenuField(15, 35, TextPic(1), Var::Txt(&reorder, 1), 0x0A, 0x0C),
                MenuItem(15, 38, "N", 0x31, 0x13), MenuItem(15, 40, "Y", 0x31, 0x13)};
  f.OpenScreen(s);
  EXPECT_EQ(RowBytes(f.cells(), 15, 35, 1), "Y");
  f.InputStep();
  con.KeepScreensAtReads(true);
  // The bar starts on Y, item 2. Left moves it to N, and Enter stores 'N' and reports choice 1.
  con.Keys({key::kLeft, key::kEnter});
  f.InputStep();
  const auto& first = con.screens_at_reads()[0];
  EXPECT_EQ(AttrAt(first, 15, 40), 0x13);  // the bar starts on the variable's item
  EXPECT_EQ(AttrAt(first, 15, 38), 0x31);
  EXPECT_EQ(AttrAt(first, 15, 35), 0x0C);  // the field shows the item in its selection colour
  EXPECT_EQ(f.LastChoice(), 1);
  EXPECT_EQ(reorder, 'N');
  EXPECT_EQ(RowBytes(f.cells(), 15, 35, 1), "N");
  EXPECT_EQ(AttrAt(f.cells(), 15, 35), 0x0A);
  EXPECT_EQ(AttrAt(f.cells(), 15, 38), 0x31);

  // Esc leaves the variable as it is and shows it again.
  f.SelectField(2);
  // Right moves the bar back to Y, but Esc stores nothing and reports no choice.
  con.Keys({key::kRight, key::kEsc});
  f.InputStep();
  EXPECT_EQ(reorder, 'N');
  EXPECT_EQ(RowBytes(f.cells(), 15, 35, 1), "N");
  EXPECT_EQ(f.LastChoice(), 0);

  // An alert key reports no choice, shows the item under the bar, and update
  // variables stores it.
  f.Alert();
  // Alert() with no arguments empties the list, so only Ctrl+Enter ends the step here.
  f.Alert(key::kCtrlEnter);
  f.SelectField(2);
  con.Keys({key::kRight, key::kCtrlEnter});
  f.InputStep();
  EXPECT_EQ(f.LastChoice(), 0);
  EXPECT_EQ(f.LastKey(), key::kCtrlEnter);
  EXPECT_EQ(reorder, 'N');
  // The field shows Y, the item under the bar, while the variable keeps 'N' until UpdateVariables
  // stores what is shown.
  EXPECT_EQ(RowBytes(f.cells(), 15, 35, 1), "Y");
  f.UpdateVariables();
  EXPECT_EQ(reorder, 'Y');
}

// ---- The input step ---------------------------------------------------------------

class StepTest : public ::testing::Test {
 protected:
  FakeConsole con;
  Facility f{&con};
  // The field variables have four bytes and no terminator.
  char a[4] = {'a', 'a', 'a', 'a'}, b[4] = {'b', 'b', 'b', 'b'};
  ScreenDesc d;
  void SetUp() override {
    d.window = Full();
    // The fields are: 1 a pass, 2 an entry over a, 3 a pass, 4 an entry over b, and 5 a pause.
    d.elements = {PassField(1, 1), EntryField(3, 5, TextPic(4), Var::Txt(a, 4), 0x0A),
                  PassField(4, 5), EntryField(5, 5, TextPic(4), Var::Txt(b, 4), 0x0A),
                  PauseField(6, 5)};
  }
};

TEST_F(StepTest, FirstStepStopsOnThePassFieldAndEscReturnsToIt) {
  f.OpenScreen(d);
  EXPECT_EQ(f.FieldCount(), 4 - 1 + 2);
  // The first step ends on pass field 1 without reading a key, so LastKey is 0.
  f.InputStep();
  EXPECT_EQ(f.LastField(), 1);
  EXPECT_EQ(f.LastKey(), 0);
  EXPECT_EQ(con.keys_read(), 0);
  // Esc in field 2 without typing moves back to pass 1, which ends the step.
  con.Key(key::kEsc);
  f.InputStep();
  EXPECT_EQ(f.LastField(), 1);
  EXPECT_EQ(f.LastKey(), key::kEsc);
}

TEST_F(StepTest, BackwardGoesToTheNearestEditedField) {
  f.OpenScreen(d);
  f.InputStep();  // pass 1
  con.Keys({key::kEnter});
  f.InputStep();  // field 2 edited
  f.InputStep();  // pass 3
  // Up in field 4 passes over pass 3 to field 2, the nearest edited field. There 'X' and Enter
  // store "Xaaa" and go forward, so the next step starts at pass 3.
  con.Keys({key::kUp, 'X', key::kEnter});
  f.InputStep();  // Up in field 4 skips pass 3, back to field 2
  EXPECT_EQ(f.LastField(), 2);
  EXPECT_EQ(Str(a, 4), "Xaaa");
  EXPECT_EQ(f.CurrentField(), 3);
}

TEST_F(StepTest, FieldsJumpedOverBySelectFieldCountAsNotEdited) {
  f.OpenScreen(d);
  f.InputStep();
  con.Keys({key::kEnter});
  f.InputStep();  // field 2 edited
  // Reaching field 4 by SelectField marks nothing between as edited, but field 2 keeps the mark it
  // got before the jump.
  f.SelectField(5);
  f.SelectField(4);
  con.Keys({key::kEsc, key::kEnter});
  f.InputStep();  // field 2 was edited before the jump, 3 is a pass: back to 2
  EXPECT_EQ(f.LastField(), 2);
  EXPECT_EQ(con.remaining(), 0u);

  FakeConsole c2{key::kUp};
  Facility g(&c2);
  g.OpenScreen(d);
  // Fields 2 and 3 are jumped over without being edited, so Up in field 4 finds no edited field
  // and goes to pass field 1.
  g.SelectField(4);  // 2 and 3 jumped over
  g.InputStep();
  EXPECT_EQ(g.LastField(), 1);
  EXPECT_EQ(g.LastKey(), key::kUp);
}

TEST_F(StepTest, BackFieldAndTheBeepOnFieldOne) {
  // A back field sends backward moves from field 4 to field 1, even though field 2 was edited.
  d.elements[3].back_field = 1;
  f.OpenScreen(d);
  f.SelectField(2);
  con.Keys({key::kEnter});
  f.InputStep();
  f.SelectField(4);
  con.Keys({key::kEsc});
  f.InputStep();  // names field 1, although 2 was edited
  EXPECT_EQ(f.LastField(), 1);

  // On the first field of this screen there is nowhere to go back to, so Up and Esc each beep (two
  // beeps). Then 'q' and Enter store "qaaa".
  FakeConsole c2{key::kUp, key::kEsc, 'q', key::kEnter};
  Facility g(&c2);
  ScreenDesc e;
  e.window = Full();
  e.elements = {EntryField(3, 5, TextPic(4), Var::Txt(a, 4), 0x0A), PassField(4, 1)};
  g.OpenScreen(e);
  g.InputStep();
  EXPECT_EQ(c2.beeps(), 2);
  EXPECT_EQ(g.LastField(), 1);
  EXPECT_EQ(Str(a, 4), "qaaa");
}

TEST_F(StepTest, AfterTheLastFieldTheNextStepStartsThereAgain) {
  f.OpenScreen(d);
  // The pause field reads one key and ends the step. The next step starts at the pause field again
  // and reads 'y'.
  f.SelectField(5);
  con.Keys({'x', 'y'});
  f.InputStep();
  EXPECT_EQ(f.LastField(), 5);
  EXPECT_EQ(f.CurrentField(), 5);
  f.InputStep();
  EXPECT_EQ(f.LastKey(), 'y');
}

TEST_F(StepTest, PauseFieldKeys) {
  f.OpenScreen(d);
  f.SelectField(5);
  con.Keys({key::kUp, key::kEnter});
  f.InputStep();  // Up: back to the nearest edited field (none: field 1, a pass)
  EXPECT_EQ(f.LastField(), 1);
}

// A screen with no fields ends the step without reading any key.
TEST_F(StepTest, NoFieldsEndsAtOnce) {
  ScreenDesc none;
  none.window = Full();
  f.OpenScreen(none);
  f.InputStep();
  EXPECT_EQ(f.FieldCount(), 0);
  EXPECT_EQ(con.keys_read(), 0);
  f.CloseScreen();
  EXPECT_EQ(f.FieldCount(), 0);
}

TEST_F(StepTest, AlertKeyEndsTheStepWithoutStoring) {
  f.OpenScreen(d);
  // Alert() with no arguments empties the list before the two alert keys are added.
  f.Alert();
  f.Alert(key::kCtrlEsc);
  f.Alert(key::kCtrlEnter);
  f.SelectField(2);
  con.Keys({'X', 'Y', key::kCtrlEnter});
  f.InputStep();
  EXPECT_EQ(f.LastKey(), key::kCtrlEnter);
  EXPECT_EQ(f.LastField(), 2);
  EXPECT_EQ(Str(a, 4), "aaaa");
  EXPECT_EQ(RowBytes(f.cells(), 3, 5, 4), "XYaa");  // still shown
  // UpdateVariables stores what field 2 shows. Field 4 was never edited, so b keeps "bbbb".
  f.UpdateVariables();
  EXPECT_EQ(Str(a, 4), "XYaa");
  EXPECT_EQ(Str(b, 4), "bbbb");
}

TEST_F(StepTest, AtMostSixteenAlertRanges) {
  f.OpenScreen(d);
  f.Alert();
  // Sixteen one-key ranges, 2049 to 2079 in steps of two. 2049 + 30 is the sixteenth, so it is
  // still an alert key.
  for (int i = 0; i < 16; ++i) f.Alert(2049 + i * 2, 2049 + i * 2);
  // The list is full, so 'z' stays an ordinary key and is typed into the field.
  f.Alert('z');  // the 17th: ignored
  EXPECT_TRUE(f.IsAlert(2049 + 30));
  EXPECT_FALSE(f.IsAlert('z'));
  f.SelectField(2);
  con.Keys({'z', key::kEnter});
  f.InputStep();
  EXPECT_EQ(Str(a, 4), "zaaa");
  // Emptying the list drops all sixteen ranges, and 'a' to 'c' then form one range.
  f.Alert();
  f.Alert('a', 'c');
  EXPECT_TRUE(f.IsAlert('b'));
  EXPECT_FALSE(f.IsAlert(2049));
}

// ---- Ctrl+Break -----------------------------------------------------------------

TEST_F(StepTest, CtrlBreakShowsTheStopWindowAndEnterContinuesWhereItWas) {
  f.OpenScreen(d);
  f.SelectField(2);
  con.KeepScreensAtReads(true);
  // Reads 0 and 1 come before X and Break, and read 2 has the stop window up when 'q' beeps. Enter
  // closes the window, and read 4, before 'Y', must match read 1.
  con.Keys({'X', key::kBreak, 'q', key::kEnter, 'Y', key::kEnter});
  f.InputStep();
  EXPECT_EQ(Str(a, 4), "XYaa");
  EXPECT_EQ(f.LastKey(), key::kEnter);
  EXPECT_EQ(con.beeps(), 1);  // 'q' in the stop window
  const auto& at_break = con.screens_at_reads()[2];
  EXPECT_NE(RowText(at_break, 10).find("Program Stop"), std::string::npos);
  // "Ctrl-Break" is ten characters centred in a width of 47 from column 18, so it starts at 18 +
  // (47 − 10) / 2 = 36.
  EXPECT_EQ(RowBytes(at_break, 13, 18 + (47 - 10) / 2, 10), "Ctrl-Break");
  // After Enter the field is back as it was, the typed X included.
  EXPECT_EQ(con.screens_at_reads()[4], con.screens_at_reads()[1]);
}

TEST_F(StepTest, CtrlBreakThenEscEndsTheProgram) {
  f.OpenScreen(d);
  f.SelectField(2);
  // Esc in the stop window ends the program with ProgramExit.
  con.Keys({key::kBreak, key::kEsc});
  EXPECT_THROW(f.InputStep(), ProgramExit);
}

TEST_F(StepTest, CtrlBreakWhileWaitingKeepsTheLastKey) {
  // The stop window comes up between the two waits. Enter closes it, and the second wait returns
  // 'k'.
  con.Keys({key::kF5, key::kBreak, key::kEnter, 'k'});
  EXPECT_EQ(f.WaitKey(), key::kF5);
  EXPECT_EQ(f.WaitKey(), 'k');
  // The Enter that closed the stop window is not recorded as the last key.
  EXPECT_EQ(f.LastKey(), 'k');
}

TEST_F(StepTest, CheckBreakForTheStoreWhileItWaits) {
  // With no break pending, CheckBreak reads no key.
  f.CheckBreak();
  EXPECT_EQ(con.keys_read(), 0);
  con.KeepScreensAtReads(true);
  // A break is pressed while waiting, so CheckBreak shows the stop window and reads the one key
  // that closes it.
  con.PressBreakWhileWaiting();
  con.Key(key::kEnter);
  f.CheckBreak();
  ASSERT_EQ(con.keys_read(), 1);
  EXPECT_EQ(RowBytes(con.screens_at_reads()[0], 13, 36, 10), "Ctrl-Break");
  con.PressBreakWhileWaiting();
  // Ctrl+Esc in the stop window also ends the program.
  con.Key(key::kCtrlEsc);
  EXPECT_THROW(f.CheckBreak(), ProgramExit);
}

TEST_F(StepTest, ScriptEndingIsReported) {
  f.OpenScreen(d);
  f.SelectField(2);
  // No keys are queued, so the fake console runs out while field 2 waits and throws ScriptEnded.
  EXPECT_THROW(f.InputStep(), test::ScriptEnded);
}

TEST_F(StepTest, PositionsOfFields) {
  ScreenDesc s;
  s.window = Full();
  s.window.rows = 20;
  s.window.cols = 60;
  s.window.row = 5;
  // The window starts at row 5, column 11, and field positions are relative to it: field 2 at (7,
  // 25) is at row 5 + 7 − 1 = 11 and column 11 + 25 − 1 = 35.
  s.window.col = 11;
  s.elements = {PassField(6, 29), EntryField(7, 25, TextPic(30), {}, 0x0A),
                Repeated(PointField(4, 1, 15, 69, 0x50, 0x05, nullptr), 15)};
  f.OpenScreen(s);
  EXPECT_EQ(f.RowOf(2), 11);
  EXPECT_EQ(f.ColOf(2), 35);
  EXPECT_EQ(f.WidthOf(2), 30);
  EXPECT_EQ(f.HeightOf(2), 1);
  EXPECT_EQ(f.HeightOf(3), 15);
  EXPECT_EQ(f.WidthOf(3), 69);
  // A pass field takes up no width.
  EXPECT_EQ(f.WidthOf(1), 0);
  // There is no field 4 on this screen, so its row is 0.
  EXPECT_EQ(f.RowOf(4), 0);
}

}  // namespace
}  // namespace vox::screen
