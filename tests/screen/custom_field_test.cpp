// Point and text fields are edited by the procedure's own editor through
// CustomField; the input step drives it like any other field.
#include <gtest/gtest.h>

#include "platform/keys.h"
#include "screen/facility.h"
#include "support/fake_console.h"

namespace vox::screen {
namespace {

using test::AttrAt;
using test::FakeConsole;

// A selection bar over the rows of the field, as a scrolled list has one.
class Bar : public CustomField {
 public:
  int row = 1;
  int displays = 0, updates = 0, stored = 0;
  Completion Edit(Facility& f, int n) override {
    const int top = f.RowOf(n), col = f.ColOf(n), rows = f.HeightOf(n), width = f.WidthOf(n);
    for (;;) {
      f.PutAttr(top + row - 1, col, width, f.FieldSelectAttr(n));
      f.SetCursor(top + row - 1, col);
      int k = f.ReadFieldKey();
      f.PutAttr(top + row - 1, col, width, f.FieldAttr(n));
      if (f.IsAlert(k)) return Completion::Alert;
      if (k == key::kDown && row < rows) {
        ++row;
      } else if (k == key::kUp && row > 1) {
        --row;
      } else if (k == key::kEnter) {
        f.SetLastChoice(row);
        return Completion::Forward;
      } else if (k == key::kUp || k == key::kEsc) {
        return Completion::Backward;
      } else {
        f.Beep();
      }
    }
  }
  void Display(Facility&, int) override { ++displays; }
  void Update(Facility&, int) override { stored = row, ++updates; }
};

TEST(CustomField, DrivenByTheInputStepWithItsBackField) {
  FakeConsole con;
  Facility f(&con);
  Bar bar;
  ScreenDesc d;
  d.window.row = 1;
  d.window.col = 1;
  d.window.fill = 0x50;
  Element list = Repeated(PointField(8, 5, 15, 69, 0x50, 0x05, &bar), 15);
  list.back_field = 2;
  d.elements = {PassField(4, 73), PassField(4, 73), list};
  f.OpenScreen(d);
  EXPECT_EQ(bar.displays, 1);
  f.SelectField(3);
  con.KeepScreensAtReads(true);
  con.Keys({key::kDown, key::kDown, key::kEnter});
  f.InputStep();
  EXPECT_EQ(f.LastChoice(), 3);
  EXPECT_EQ(f.LastField(), 3);
  EXPECT_EQ(AttrAt(con.screens_at_reads()[2], 10, 5), 0x05);
  EXPECT_EQ(AttrAt(con.screens_at_reads()[2], 10, 73), 0x05);
  EXPECT_EQ(AttrAt(f.cells(), 10, 5), 0x50);
  Rect area = f.CurrentArea();
  EXPECT_EQ(area.row, 8);
  EXPECT_EQ(area.cols, 69);

  // Up on row 1 leaves backward: to the named back field, a pass, which ends the step.
  bar.row = 1;
  f.SelectField(3);
  con.Keys({key::kUp});
  f.InputStep();
  EXPECT_EQ(f.LastField(), 2);
  EXPECT_EQ(f.LastKey(), key::kUp);

  f.Alert();
  f.Alert(key::kCtrlEsc);
  f.SelectField(3);
  con.Keys({key::kCtrlEsc});
  f.InputStep();
  EXPECT_EQ(f.LastField(), 3);
  EXPECT_EQ(f.LastKey(), key::kCtrlEsc);
  f.UpdateVariables();
  EXPECT_EQ(bar.updates, 1);
  f.DisplayFields();
  EXPECT_EQ(bar.displays, 2);
}

}  // namespace
}  // namespace vox::screen
