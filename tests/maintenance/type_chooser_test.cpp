// The recording-type chooser: its keys, the type it leaves for the list, the
// closing key, and its screen cell by cell.
#include <gtest/gtest.h>

#include "form_fixture.h"
#include "paint.h"
#include "support/fake_console.h"

namespace vox::formtest {
namespace {

using namespace key;
using test::AttrAt;
using test::CharAt;

class RecTypeTest : public FormTest {
 protected:
  // The column of the letter under the bar (0 when none is highlighted).
  int Bar(size_t read) {
    int bar = 0;
    for (int c : {48, 50, 52, 54})
      if (AttrAt(Screen(read), 9, c) == 0x61) bar = c;
    return bar;
  }
};

TEST_F(RecTypeTest, FirstCallStartsOnRAndAChosenLetterIsKept) {
  Run(REC_TYPE, {'x', 'v', kEnter});
  EXPECT_EQ(Bar(0), 48);
  EXPECT_EQ(Bar(1), 48) << "x matches no letter";
  EXPECT_EQ(Bar(2), 54);
  EXPECT_EQ(con_.beeps(), 1);
  EXPECT_EQ(SELECTED_TYPE[0], 'V');
  EXPECT_EQ(screen::SF().LastKey(), kEnter);

  // The next call starts on the letter chosen before, shown in column 45.
  Run(REC_TYPE, {kEsc});
  EXPECT_EQ(Bar(3), 54);
  EXPECT_EQ(CharAt(Screen(3), 9, 45), 'V');
  EXPECT_EQ(SELECTED_TYPE[0], 'V');
  EXPECT_EQ(screen::SF().LastKey(), kEsc);
}

TEST_F(RecTypeTest, KeysOnTheMenu) {
  struct Case {
    const char* name;
    char before;
    std::vector<int> keys;
    char after;
    int last_key;
  };
  const std::vector<Case> cases = {
      {"left on R wraps to V", 'R', {kLeft, kEnter}, 'V', kEnter},
      {"right on V wraps to R", 'V', {kRight, kEnter}, 'R', kEnter},
      {"home and end", 'C', {kEnd, kHome, kRight, kEnter}, 'T', kEnter},
      {"tab moves on", 'R', {kTab, kTab, kEnter}, 'C', kEnter},
      {"ctrl+enter chooses the letter under the bar", 'R', {kRight, kCtrlEnter}, 'T', kCtrlEnter},
      {"ctrl+esc leaves the type", 'R', {kRight, kCtrlEsc}, 'R', kCtrlEsc},
      {"esc leaves the type", 'T', {kRight, kEsc}, 'T', kEsc},
      {"down goes on with the type chosen before", 'C', {kRight, kDown}, 'C', kDown},
      {"tab on V goes on with the type chosen before", 'T', {kEnd, kTab}, 'T', kTab},
      {"up comes back to the chosen letter", 'C', {kRight, kUp, kEnter}, 'C', kEnter},
      {"a lower-case letter moves the bar", 'R', {'c', kEnter}, 'C', kEnter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SELECTED_TYPE[0] = c.before;
    for (int k : c.keys) con_.Key(k);
    Run(REC_TYPE);
    EXPECT_EQ(SELECTED_TYPE[0], c.after);
    EXPECT_EQ(screen::SF().LastKey(), c.last_key);
  }
}

TEST_F(RecTypeTest, WithoutAChosenTypeTheMenuCannotBeLeftForwardWithoutAChoice) {
  // A blank type would let the list add recordings without a type.
  Run(REC_TYPE, {kDown, kEnd, kTab, kEnter});
  EXPECT_EQ(con_.beeps(), 2);
  EXPECT_EQ(SELECTED_TYPE[0], 'R');
  EXPECT_EQ(screen::SF().LastKey(), kEnter);

  // Esc still leaves, with the type still blank; the list then ends.
  SELECTED_TYPE[0] = ' ';
  Run(REC_TYPE, {kEsc});
  EXPECT_EQ(SELECTED_TYPE[0], ' ');
  EXPECT_EQ(screen::SF().LastKey(), kEsc);
}

TEST_F(RecTypeTest, ScreenAsItsTablesDrawIt) {
  Backdrop();
  const platform::Cells below = screen::SF().cells();
  SELECTED_TYPE[0] = 'C';
  Run(REC_TYPE, {kEsc});

  Painter p(below);
  p.Fill(6, 18, 8, 44, 0x1E);
  p.Transparent(6, 60, 1, 2);
  p.Shadow(7, 60, 6, 2);
  p.Shadow(13, 20, 1, 42);
  p.Transparent(13, 18, 1, 2);
  p.Put(6, 18, Painter::Line('\xC9', 40, '\xCD', '\xBB'), 0x0C);
  for (int r = 7; r <= 11; ++r) {
    p.Put(r, 18, "\xBA", 0x0C);
    p.Put(r, 59, "\xBA", 0x0C);
    p.Put(r, 19, "\xDE", 0x01);
    p.Put(r, 58, "\xDD", 0x01);
  }
  p.Put(12, 18, Painter::Line('\xC8', 40, '\xCD', '\xBC'), 0x0C);
  p.Put(9, 23, "Enter Recording Type:", 0x1E);
  p.Put(9, 45, "C", 0x0A);  // the letter under the bar, while the menu is edited
  p.Put(9, 48, "R", 0x1E);
  p.Put(9, 50, "T", 0x1E);
  p.Put(9, 52, "C", 0x61);
  p.Put(9, 54, "V", 0x1E);
  EXPECT_EQ(Differences(p.cells, Screen(0)), "");
  EXPECT_EQ(Screen(0).size(), below.size());
  EXPECT_EQ(screen::SF().cells(), below) << "the screen under the chooser is restored";
  EXPECT_EQ(screen::SF().cursor().shape, platform::CursorShape::Hidden);
}

}  // namespace
}  // namespace vox::formtest
