// The notes editor called from the recording form over a real store: its
// writes in each mode, how it meets entries completed on the form, another
// station's change, and its screen cell by cell.
#include <gtest/gtest.h>

#include "catalogue/files.h"
#include "form_fixture.h"
#include "paint.h"
#include "support/fake_console.h"

namespace vox::formtest {
namespace {

using namespace key;
using test::AttrAt;
using test::RowBytes;

class MemoFieldTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    st_ = std::make_unique<Station>();
    st_->SetControl(41);
  }
  void TearDown() override {
    st_.reset();
    FormTest::TearDown();
  }
  void StartAdd() {
    SELECTED_TYPE[0] = 'C';
    Cleared();
    ACTION = 1;
  }
  void StartWith(int16_t action, int32_t record_number) {
    Load(record_number);
    ACTION = action;
  }
  std::unique_ptr<Station> st_;
};

const Rec kOld{5, 'R', "Old Artist", "Old Album", "O-1", 1980, 'N', "old notes"};

TEST_F(MemoFieldTest, ChangeModeNotesArePutAndTheFormIsThenLeftAsWritten) {
  const int32_t rn = Store(kOld);
  StartWith(2, rn);
  con_.Keys({kF5, kCtrlEnd}).Type("new notes").Keys({kEnter, kEnter, kEnter, kEnter});
  con_.Key(kEsc);  // back on the form: leaves it
  Run(ALB_FORM);
  EXPECT_EQ(ACTION, 0);
  Rec want = kOld;
  want.notes = "new notes";
  EXPECT_EQ(st_->All(), std::vector<Rec>{want});
  EXPECT_EQ(FromBuffer(ALB), want);
  EXPECT_EQ(catalogue::AlbFile().Pointer(), rn);
  EXPECT_EQ(st_->Control(), 41);
  EXPECT_EQ(con_.beeps(), 0);
}

TEST_F(MemoFieldTest, EntriesCompletedOnTheFormAreNoOtherStationsChangeAndAreStoredWithTheNotes) {
  const int32_t rn = Store(kOld);
  StartWith(2, rn);
  con_.Keys({kCtrlHome}).Type("Mine").Key(kEnter);         // artist completed on the form
  con_.Keys({kF5, kCtrlEnd, 'n', kCtrlEnter});             // notes written by the editor
  con_.Keys({kCtrlHome}).Type("Alb2").Key(kCtrlEnter);     // completed on the form afterwards
  Run(ALB_FORM);
  EXPECT_EQ(con_.beeps(), 0) << "no CHANGED BY ANOTHER STATION";
  EXPECT_EQ(ACTION, 0);
  Rec want = kOld;
  want.artist = "Mine";
  want.album = "Alb2";
  want.notes = "n";
  EXPECT_EQ(st_->All(), std::vector<Rec>{want});
}

TEST_F(MemoFieldTest, AddModeNotesAddTheRecordingAndRaiseTheControlRecord) {
  StartAdd();
  con_.Type("Art").Key(kEnter).Type("Rec").Key(kEnter);
  con_.Key(kF5).Type("hello").Key(kCtrlEnter);
  con_.Key(kCtrlEsc);  // the form left at once: the list is still told
  Run(ALB_FORM);
  EXPECT_EQ(ACTION, 0);
  const Rec want{42, 'C', "Art", "Rec", "", 0, ' ', "hello"};
  EXPECT_EQ(st_->All(), std::vector<Rec>{want});
  EXPECT_EQ(st_->Control(), 42);
  EXPECT_EQ(FromBuffer(ALB), want);
  EXPECT_EQ(catalogue::AlbFile().Pointer(), 1);

  // The next add form offers the following number.
  StartAdd();
  Run(ALB_FORM, {kEsc});
  EXPECT_EQ(RowBytes(Screen(static_cast<size_t>(Reads() - 1)), 10, 35, 4), "  43");
}

TEST_F(MemoFieldTest, EntriesCompletedAfterTheEditorAddedAreStoredWhenTheFormIsCompleted) {
  StartAdd();
  con_.Type("Art").Key(kEnter);
  con_.Key(kF5).Type("hello").Key(kCtrlEnter);
  con_.Type("Rec").Key(kCtrlEnter);
  Run(ALB_FORM);
  EXPECT_EQ(ACTION, 0);
  EXPECT_EQ(st_->All(), (std::vector<Rec>{{42, 'C', "Art", "Rec", "", 0, ' ', "hello"}}));
  EXPECT_EQ(st_->Control(), 42);
}

TEST_F(MemoFieldTest, LeavingTheFormAfterTheEditorWroteHandsTheListTheStoredRecording) {
  StartAdd();
  con_.Type("Art").Key(kEnter);
  con_.Key(kF5).Type("hello").Key(kCtrlEnter);
  con_.Type("Unsaved").Keys({kEnter, kCtrlEsc});  // completed on the form, never saved
  Run(ALB_FORM);
  EXPECT_EQ(ACTION, 0);
  const Rec stored{42, 'C', "Art", "", "", 0, ' ', "hello"};
  EXPECT_EQ(st_->All(), std::vector<Rec>{stored});
  EXPECT_EQ(FromBuffer(ALB), stored);
  EXPECT_EQ(catalogue::AlbFile().Pointer(), 1);
}

TEST_F(MemoFieldTest, DeleteModeOpensOnTheConfirmation) {
  const int32_t rn = Store(kOld);
  StartWith(3, rn);
  Run(ALB_FORM, {kF5, kEsc, kEsc});  // Esc in the editor: back to the form; Esc: leave
  EXPECT_EQ(ACTION, 3);
  EXPECT_EQ(st_->All(), std::vector<Rec>{kOld});

  // Enter in the editor deletes; the recording is gone, so the form closes
  // with the editor instead of asking to delete it again.
  StartWith(3, rn);
  Run(ALB_FORM, {kF5, kEnter});
  EXPECT_EQ(ACTION, 0);
  EXPECT_TRUE(st_->All().empty());
  EXPECT_EQ(facility_->ScreenDepth(), 0);
}

TEST_F(MemoFieldTest, EscRestoresTheNotesThenLeavesWithoutWriting) {
  const int32_t rn = Store(kOld);
  StartWith(2, rn);
  Run(ALB_FORM, {kF5, 'X', kEsc, kEsc, kEsc});
  EXPECT_EQ(RowBytes(Screen(2), 12, 21, 9), "Xld notes");
  EXPECT_EQ(RowBytes(Screen(3), 12, 21, 9), "old notes");
  EXPECT_EQ(ACTION, 2);
  EXPECT_EQ(st_->All(), std::vector<Rec>{kOld});
}

TEST_F(MemoFieldTest, AnotherStationsChangeIsShownThenTheSecondCompletionWrites) {
  const int32_t rn = Store(kOld);
  StartWith(2, rn);
  con_.before_read[1] = [] {
    ASSERT_TRUE(OtherStation([] {
      Station other;
      if (!other.Find(5)) return false;
      SetText(other.b.NOTES, 160, "theirs");
      SetText(other.b.ORDER_NUM, 12, "T-9");
      other.alb.Put();
      return store::ErrorCode() == 0;
    }));
  };
  con_.Keys({kF5, kCtrlEnd}).Type("mine").Key(kCtrlEnter);  // reads 0-6
  con_.Keys({kCtrlEnd}).Type("mine2").Key(kCtrlEnter);      // reads 7-13
  con_.Key(kEsc);                                            // the form: leave
  Run(ALB_FORM);
  EXPECT_EQ(RowBytes(Screen(7), 12, 21, 6), "theirs");
  // Why the text changed stands in the frame until the next key.
  EXPECT_EQ(RowBytes(Screen(7), 18, 14, 53), "\xC8" + std::string(11, '\xCD') +
                                                 " CHANGED BY ANOTHER STATION " +
                                                 std::string(12, '\xCD') + "\xBC");
  EXPECT_EQ(AttrAt(Screen(7), 18, 26), 0x4F);
  EXPECT_EQ(RowBytes(Screen(8), 18, 14, 53), "\xC8" + std::string(51, '\xCD') + "\xBC");
  EXPECT_EQ(RowBytes(Screen(14), 13, 35, 3), "T-9") << "the form shows the stored recording";
  EXPECT_EQ(con_.beeps(), 1);
  EXPECT_EQ(ACTION, 0);
  Rec want = kOld;
  want.order = "T-9";
  want.notes = "mine2";
  EXPECT_EQ(st_->All(), std::vector<Rec>{want});
}

TEST_F(MemoFieldTest, ScreenAsItsTablesDrawIt) {
  const int32_t rn = Store(kOld);
  StartWith(2, rn);
  platform::Cursor cursor;
  con_.before_read[1] = [&cursor] { cursor = screen::SF().cursor(); };
  Run(ALB_FORM, {kF5, kEsc, kEsc});
  const platform::Cells& form = Screen(0);  // what lies under the editor

  Painter p(form);
  p.Fill(7, 14, 13, 55, 0x1E);
  p.Transparent(19, 14, 1, 2);
  p.Shadow(19, 16, 1, 51);
  p.Shadow(8, 67, 12, 2);
  p.Transparent(7, 67, 1, 2);
  p.Put(7, 14, Painter::Line('\xC9', 51, '\xCD', '\xBB'), 0x0E);
  for (int r : {8, 10, 11, 12, 13, 14, 15, 16, 17}) {
    p.Put(r, 14, "\xBA", 0x0E);
    p.Put(r, 66, "\xBA", 0x0E);
    p.Put(r, 15, "\xDE", 0x01);
    p.Put(r, 65, "\xDD", 0x01);
  }
  p.Put(9, 14, Painter::Line('\xC7', 51, '\xC4', '\xB6'), 0x0E);
  p.Put(18, 14, Painter::Line('\xC8', 51, '\xCD', '\xBC'), 0x0E);
  p.Put(8, 29, "Enter Notes On Recording", 0x1E);
  p.Put(10, 35, "Enter Notes:", 0x1E);
  p.Fill(12, 21, 4, 40, 0x09);  // the notes, being edited
  p.Put(12, 21, "old notes", 0x09);
  EXPECT_EQ(Differences(p.cells, Screen(1), 7, 14, 13, 55), "");
  EXPECT_EQ(cursor.row, 12);
  EXPECT_EQ(cursor.col, 21);
  EXPECT_NE(cursor.shape, platform::CursorShape::Hidden);
}

}  // namespace
}  // namespace vox::formtest
