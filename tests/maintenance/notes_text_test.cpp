// The notes text field's editing rules, key by key.
#include "maintenance/notes_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keys.h"

namespace vox::maintenance {
namespace {

using Outcome = MemoText::Outcome;

// Four rows of text, each padded to 40 columns.
std::string Rows(std::vector<std::string> rows) {
  // Builds the 160-character text the field edits. Each given row is padded with blanks, or cut,
  // to 40 columns, and the whole is padded to four rows. So {"abc"} gives "abc" followed by 157
  // blanks, and a fifth row would be cut off.
  std::string t;
  for (auto& r : rows) {
    r.resize(40, ' ');
    t += r;
  }
  t.resize(160, ' ');
  return t;
}

// Reads row r, counted from 1, back out of a text, with trailing blanks cut. On an all-blank row
// find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is erased and the result
// is empty.
std::string Row(const std::string& text, int r) {
  std::string s = text.substr((r - 1) * 40, 40);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// One table row: the starting text, cursor and insert mode, the keys sent in order, and the text,
// cursor, beep and outcome expected afterwards. Rows and columns count from 1.
struct Case {
  const char* name;
  std::vector<std::string> rows;
  int row, col;
  bool insert;
  std::vector<int> keys;
  std::vector<std::string> want_rows;  // empty: text unchanged
  int want_row, want_col;
  bool want_beep;
  Outcome want_outcome = Outcome::Stay;
};

// Turns typed characters into key codes, one per character, so "XY" sends 'X' then 'Y'.
std::vector<int> Chars(const std::string& s) { return {s.begin(), s.end()}; }

TEST(MemoText, KeysOnATableOfCases) {
  using namespace key;
  // Worked case: in "abc def  ghi" the blank pair sits at columns 8-9. Inserting X at column 1
  // shifts "abc def" right by one into column 8, leaving a single blank before "ghi", which stays
  // at column 10. Tab stops fall every 10 columns, so two Tabs from column 1 end at 20.
  const std::vector<Case> cases = {
      {"overwrite types over", {"abc"}, 1, 1, false, Chars("XY"), {"XYc"}, 1, 3, false},
      {"insert pushes to the blank pair", {"abc def  ghi"}, 1, 1, true, Chars("X"),
       {"Xabc def ghi"}, 1, 2, false},
      {"insert pushes across a row end", {std::string(39, 'a'), "c"}, 1, 1, true, Chars("X"),
       {"X" + std::string(39, 'a'), " c"}, 1, 2, false},
      {"right wraps to the next row", {}, 1, 40, false, {kRight}, {}, 2, 1, false},
      {"right beeps at the end of the text", {}, 4, 40, false, {kRight}, {}, 4, 40, true},
      {"left wraps to the previous row", {}, 2, 1, false, {kLeft}, {}, 1, 40, false},
      {"left beeps at the start", {}, 1, 1, false, {kLeft}, {}, 1, 1, true},
      {"down moves a row", {}, 2, 7, false, {kDown}, {}, 3, 7, false},
      {"down on the last row beeps to column 1", {}, 4, 7, false, {kDown}, {}, 4, 1, true},
      {"down at the last row's column 1 completes", {}, 4, 1, false, {kDown}, {}, 4, 1, false,
       Outcome::Forward},
      {"up on the first row beeps to column 1", {}, 1, 7, false, {kUp}, {}, 1, 1, true},
      {"up at row 1 column 1 leaves backward", {}, 1, 1, false, {kUp}, {}, 1, 1, false,
       Outcome::Backward},
      {"enter to the next row", {}, 2, 7, false, {kEnter}, {}, 3, 1, false},
      {"enter on the last row to column 1", {}, 4, 7, false, {kEnter}, {}, 4, 1, false},
      {"enter at the last row's column 1 completes", {}, 4, 1, false, {kEnter}, {}, 4, 1, false,
       Outcome::Forward},
      {"tab to the next multiple of 10", {}, 1, 1, false, {kTab, kTab}, {}, 1, 20, false},
      {"tab from column 40 to the next row", {}, 1, 40, false, {kTab}, {}, 2, 10, false},
      {"tab at the end beeps", {}, 4, 40, false, {kTab}, {}, 4, 40, true},
      {"shift+tab to the previous multiple", {}, 1, 25, false, {kShiftTab, kShiftTab}, {}, 1, 10,
       false},
      {"shift+tab from columns 1-10 to the row above", {}, 2, 10, false, {kShiftTab}, {}, 1, 40,
       false},
      {"shift+tab on the first row's start beeps", {}, 1, 5, false, {kShiftTab}, {}, 1, 5, true},
      {"home to the first non-blank left of the cursor", {"   abc"}, 1, 8, false, {kHome}, {}, 1,
       4, false},
      {"home with only blanks to the left", {"   abc"}, 1, 3, false, {kHome}, {}, 1, 1, false},
      {"end after the last non-blank", {"abc"}, 1, 1, false, {kEnd}, {}, 1, 4, false},
      {"end when only blanks follow", {"abc"}, 1, 10, false, {kEnd}, {}, 1, 40, false},
      {"end on a full row", {std::string(40, 'x')}, 1, 1, false, {kEnd}, {}, 1, 40, false},
      {"ctrl+home to column 1", {"abc"}, 1, 10, false, {kCtrlHome}, {}, 1, 1, false},
      {"ctrl+end blanks the rest of the row", {"abcdef", "keep"}, 1, 3, false, {kCtrlEnd},
       {"ab", "keep"}, 1, 3, false},
      {"ctrl+right to the next word", {"abc def"}, 1, 1, false, {kCtrlRight}, {}, 1, 5, false},
      {"ctrl+right finds a word on a later row", {"abc", "", "x"}, 1, 2, false, {kCtrlRight}, {},
       3, 1, false},
      {"ctrl+right without a next word beeps", {"abc def"}, 1, 5, false, {kCtrlRight}, {}, 1, 5,
       true},
      {"ctrl+left to the end of the previous word", {"abc def"}, 1, 6, false, {kCtrlLeft}, {}, 1,
       3, false},
      {"ctrl+left without a previous word beeps", {"abc def"}, 1, 2, false, {kCtrlLeft}, {}, 1, 2,
       true},
      {"backspace blanks to the left", {"abcd"}, 1, 3, false, {kBackspace}, {"a cd"}, 1, 2, false},
      {"backspace in insert mode closes up", {"abcd  xy"}, 1, 3, true, {kBackspace},
       {"acd   xy"}, 1, 2, false},
      {"backspace at the start beeps", {"abcd"}, 1, 1, false, {kBackspace}, {}, 1, 1, true},
      {"del pulls text up to the blank pair", {"abcd  xy"}, 1, 2, false, {kDel}, {"acd   xy"}, 1,
       2, false},
      {"del with only blanks from the cursor beeps", {"ab"}, 1, 5, false, {kDel}, {}, 1, 5, true},
      {"del removes the last character", {"ab"}, 1, 2, false, {kDel}, {"a"}, 1, 2, false},
      {"keypad * inserts a blank", {"abcd"}, 1, 2, false, {kPadStar}, {"a bcd"}, 1, 2, false},
      {"keypad * with only blanks following beeps", {"ab"}, 1, 4, false, {kPadStar}, {}, 1, 4,
       true},
      {"shift+keypad + copies the character above", {"hello", "xyz"}, 2, 2, false,
       {kShiftPadPlus}, {"hello", "xez"}, 2, 3, false},
      {"shift+keypad + on row 1 types a blank", {"hello"}, 1, 2, false, {kShiftPadPlus},
       {"h llo"}, 1, 3, false},
      {"ctrl+\\ changes a letter's case", {"abc"}, 1, 1, false, {kCtrlBackslash, kCtrlBackslash},
       {"ABc"}, 1, 3, false},
      {"ctrl+\\ on a digit only moves", {"1bc"}, 1, 1, false, {kCtrlBackslash}, {}, 1, 2, false},
      {"paging keys beep", {"abc"}, 1, 2, false, {kPgUp, kPgDn, kCtrlPgUp, kCtrlPgDn}, {}, 1, 2,
       true},
      {"esc after a change starts again", {"abc"}, 1, 1, false, {'X', kRight, kEsc}, {}, 1, 1,
       false},
      {"esc without a change leaves backward", {"abc"}, 1, 2, false, {kEsc}, {}, 1, 2, false,
       Outcome::Backward},
      {"a key without meaning beeps", {"abc"}, 1, 2, false, {key::F(3)}, {}, 1, 2, true},
  };
  // Each case gets a fresh field, so no cursor, mode or changed flag carries over between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoText m;
    const std::string start = Rows(c.rows);
    m.Start(start);
    // Start may rewrap the text it is given. A case text that Start altered would make the
    // "unchanged" expectation compare against the wrong text, so such a case stops here.
    ASSERT_EQ(m.text(), start) << "the case's text must not wrap by itself";
    m.SetPos(c.row, c.col);
    // Key takes the insert flag by reference because Ins toggles it. Working on a copy leaves the
    // table row untouched and lets the last check prove that no key in the table toggled it.
    bool insert = c.insert;
    bool beep = false;
    MemoText::Result r;
    for (int k : c.keys) {
      r = m.Key(k, insert);
      beep = beep || r.beep;
      // Once a key leaves the field, forward or backward, the remaining keys are not sent.
      if (r.outcome != Outcome::Stay) break;
    }
    EXPECT_EQ(m.text(), c.want_rows.empty() ? start : Rows(c.want_rows));
    EXPECT_EQ(m.row(), c.want_row);
    EXPECT_EQ(m.col(), c.want_col);
    EXPECT_EQ(beep, c.want_beep);
    EXPECT_EQ(r.outcome, c.want_outcome);
    EXPECT_EQ(insert, c.insert);
  }
}

TEST(MemoText, InsertWithoutABlankPairIsRefused) {
  // Letter and blank alternate for 80 pairs, and the last blank becomes a letter. That leaves
  // nowhere for inserted text to push into, so the key must beep and change neither the text nor
  // the cursor.
  std::string t;
  while (t.size() < 160) t += "a ";
  t.back() = 'b';  // no two blanks anywhere and no blank at the very end
  MemoText m;
  m.SetText(t);
  m.SetPos(1, 5);
  bool insert = true;
  auto r = m.Key('X', insert);
  EXPECT_TRUE(r.beep);
  EXPECT_EQ(m.text(), t);
  EXPECT_EQ(m.col(), 5);
}

// Each press of Ins flips the caller's flag. An empty start is enough here because only the flag
// is checked.
TEST(MemoText, InsToggles) {
  MemoText m;
  m.Start("");
  bool insert = false;
  m.Key(key::kIns, insert);
  EXPECT_TRUE(insert);
  m.Key(key::kIns, insert);
  EXPECT_FALSE(insert);
}

// Row 1 holds 34 letters, a blank and "hell" in columns 36-39. Typing 'o' into column 40 completes
// a word touching the row end, so "hello" moves to row 2 and the cursor follows to column 6, just
// after it.
TEST(MemoText, TypingIntoTheLastColumnWrapsTheWordWithTheCursor) {
  MemoText m;
  m.Start(Rows({std::string(34, 'a') + " hell", " next"}));
  m.SetPos(1, 40);
  bool insert = false;
  auto r = m.Key('o', insert);
  EXPECT_FALSE(r.beep);
  EXPECT_EQ(Row(m.text(), 1), std::string(34, 'a'));
  // "hello" moves in front of "next", pushing it on (a single blank is no pair).
  EXPECT_EQ(Row(m.text(), 2), "hello next");
  EXPECT_EQ(m.row(), 2);
  EXPECT_EQ(m.col(), 6);
  EXPECT_TRUE(m.changed());
}

// Column 40 of row 4 is the text's last cell, index 159. The character is stored there, but the
// cursor has no cell to advance to, so the key beeps.
TEST(MemoText, TypingInTheLastColumnOfTheLastRowStoresBeepsAndStays) {
  MemoText m;
  m.Start("");
  m.SetPos(4, 40);
  bool insert = false;
  auto r = m.Key('z', insert);
  EXPECT_TRUE(r.beep);
  EXPECT_EQ(m.text()[159], 'z');
  EXPECT_EQ(m.row(), 4);
  EXPECT_EQ(m.col(), 40);
}

// Row 1 is full: 36 x's, a blank and "abc" in columns 38-40, running straight into "def" on row 2.
// Start moves that split word down whole but leaves the changed flag clear, so Esc still leaves
// backward.
TEST(MemoText, StartWrapsAStoredTextWithoutCountingItAsAChange) {
  MemoText m;
  m.Start(Rows({std::string(36, 'x') + " abc", "def"}));
  EXPECT_EQ(Row(m.text(), 1), std::string(36, 'x'));
  EXPECT_EQ(Row(m.text(), 2), "abcdef");  // the split word is joined again
  EXPECT_FALSE(m.changed());
  bool insert = false;
  EXPECT_EQ(m.Key(key::kEsc, insert).outcome, Outcome::Backward);
}

// A 40-letter word running into "y" is longer than a row, so Start leaves it split.
TEST(MemoText, AWordFillingARowStaysAndAFullTextStopsWrapping) {
  MemoText m;
  const std::string full_row = Rows({std::string(40, 'x'), "y"});
  m.Start(full_row);
  EXPECT_EQ(m.text(), full_row);

  // Row 1 ends in a short word, but the rest of the text has no blank pair to
  // absorb the move: nothing changes.
  std::string t = std::string(37, 'a') + " bc";
  while (t.size() < 160) t += "d ";
  // "bc" in columns 39-40 runs into "d" on row 2. Moving it would need a blank pair later in the
  // text, and the alternating fill with its final 'e' leaves none.
  t.back() = 'e';
  m.Start(t);
  EXPECT_EQ(m.text(), t);
}

// Del at column 39 pulls everything after it left by one: the blank from column 40 lands in 39,
// 'c' in 40 and 'd' at row 2 column 1. The split word stays until the next key, Left, rewraps it
// onto row 2.
TEST(MemoText, DelDoesNotWrapButTheNextKeyDoes) {
  MemoText m;
  m.Start(Rows({std::string(38, 'a') + "b", "cd"}));
  m.SetPos(1, 39);
  bool insert = false;
  m.Key(key::kDel, insert);
  EXPECT_EQ(Row(m.text(), 1), std::string(38, 'a') + " c");  // 'c' pulled into column 40
  EXPECT_EQ(Row(m.text(), 2), "d");
  m.Key(key::kLeft, insert);
  EXPECT_EQ(Row(m.text(), 1), std::string(38, 'a'));
  EXPECT_EQ(Row(m.text(), 2), "cd");
}

}  // namespace
}  // namespace vox::maintenance
