// The recording form over a real store: each mode through its main path, two
// stations on one folder, failed writes, the control record and the limits of
// the recording numbers, and the form's screen cell by cell.
#include <gtest/gtest.h>

#include "catalogue/files.h"
#include "form_fixture.h"
#include "paint.h"
#include "catalogue/records.h"
#include "support/fake_console.h"

namespace vox::formtest {
namespace {

using namespace key;
using test::AttrAt;
using test::RowBytes;

// Adds a station for seeding recordings and the control number and for reading them back. It is
// made after the base setup and dropped before the base teardown, so its lifetime sits inside the
// base fixture's.
class AlbFormTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    st_ = std::make_unique<Station>();
  }
  void TearDown() override {
    st_.reset();
    FormTest::TearDown();
  }

  // An add form as the list opens it.
  void StartAdd(char type = 'T') {
    // Action 1 asks the form for an add. The chosen type goes in the first character of
    // SELECTED_TYPE, and the form stores it with the recording.
    SELECTED_TYPE[0] = type;
    Cleared();
    ACTION = 1;
  }
  void StartWith(int16_t action, int32_t record_number) {
    Load(record_number);
    ACTION = action;
  }
  // Message reads the 30-cell line on row 7 from column 25, and Number reads the five cells on row
  // 10 from column 35, as they stood at key read 'read'.
  std::string Message(size_t read) { return RowBytes(Screen(read), 7, 25, 30); }
  std::string Number(size_t read) { return RowBytes(Screen(read), 10, 35, 5); }

  std::unique_ptr<Station> st_;
};

// Centres s in 30 cells from offset (31 - length) / 2. "Record will be Changed" has 22 characters
// and starts at offset 4, which is screen column 29. "Record will be Added" has 20 and starts at
// offset 5.
std::string Centred(const std::string& s) {
  std::string m(30, ' ');
  m.replace((31 - s.size()) / 2, s.size(), s);
  return m;
}

const Rec kOld{5, 'R', "Old Artist", "Old Album", "O-1", 1980, 'N', "old notes"};

// The control record holds the last number handed out. With 41 the form shows 42, and completing
// the add stores 42 and raises the control to 42. The keys fill artist, album, order number, year
// and reorder in turn.
TEST_F(AlbFormTest, AddStoresTheNextNumberTheChosenTypeAndTheEntries) {
  st_->SetControl(41);
  StartAdd('T');
  con_.Type("Beatles").Key(kEnter).Type("Abbey Road").Key(kEnter).Type("ORD-1").Key(kEnter);
  con_.Type("1969").Key(kEnter).Keys({'Y', kEnter});
  Run(ALB_FORM);
  EXPECT_EQ(Message(0), Centred("Record will be Added"));
  EXPECT_EQ(Number(0), "  42 ");
  EXPECT_EQ(ACTION, 0);
  EXPECT_EQ(st_->All(), (std::vector<Rec>{{42, 'T', "Beatles", "Abbey Road", "ORD-1", 1969, 'Y', ""}}));
  EXPECT_EQ(st_->Control(), 42);
  // The list relies on the buffers and the current record after a completed add.
  EXPECT_EQ(FromBuffer(ALB).num, 42);
  EXPECT_EQ(catalogue::AlbFile().Pointer(), 1);
}

// Leaving an add takes no number: the control stays 41 and nothing is stored.
TEST_F(AlbFormTest, EscapingAnAddStoresNothingAndTheNextAddOffersTheSameNumber) {
  st_->SetControl(41);
  StartAdd();
  Run(ALB_FORM, {kEsc});
  EXPECT_EQ(ACTION, 1);
  EXPECT_TRUE(st_->All().empty());
  EXPECT_EQ(st_->Control(), 41);

  // After typing, the first Esc puts the field's text back, the second leaves.
  StartAdd();
  Run(ALB_FORM, {'X', kEsc, kEsc});
  EXPECT_EQ(Number(1), "  42 ");
  EXPECT_EQ(RowBytes(Screen(3), 11, 35, 1), " ");
  EXPECT_EQ(ACTION, 1);
  EXPECT_TRUE(st_->All().empty());
  EXPECT_EQ(st_->Control(), 41);
}

TEST_F(AlbFormTest, CtrlEscLeavesWithNothingWritten) {
  st_->SetControl(41);
  StartAdd();
  Run(ALB_FORM, {'A', 'b', kEnter, 'c', kCtrlEsc});
  EXPECT_EQ(ACTION, 1);
  EXPECT_TRUE(st_->All().empty());
  EXPECT_EQ(st_->Control(), 41);

  const int32_t rn = Store(kOld);
  StartWith(2, rn);
  Run(ALB_FORM, {kCtrlHome, 'Z', kEnter, kCtrlEsc});
  EXPECT_EQ(ACTION, 2);
  EXPECT_EQ(st_->All(), std::vector<Rec>{kOld});
}

// Ctrl+Enter completes from the first field. Unfilled fields are stored blank or zero, and the
// reorder flag is a blank rather than 'N'.
TEST_F(AlbFormTest, CtrlEnterInTheArtistFieldAddsAtOnce) {
  st_->SetControl(7);
  StartAdd('V');
  con_.Type("Solo").Key(kCtrlEnter);
  Run(ALB_FORM);
  EXPECT_EQ(ACTION, 0);
  EXPECT_EQ(st_->All(), (std::vector<Rec>{{8, 'V', "Solo", "", "", 0, ' ', ""}}));
  EXPECT_EQ(st_->Control(), 8);
}

TEST_F(AlbFormTest, ChangeStoresTheEntriesAndNeverWritesTheControlRecordBack) {
  const int32_t rn = Store(kOld);
  st_->SetControl(41);
  StartWith(2, rn);
  // Meanwhile another station hands out numbers up to 45.
  con_.before_read[1] = [this] { st_->SetControl(45); };
  con_.Keys({kCtrlHome}).Type("New Artist").Keys({kEnter, kEnter, kEnter}).Type("2001");
  con_.Keys({kEnter, kCtrlEnter});
  Run(ALB_FORM);
  EXPECT_EQ(Message(0), Centred("Record will be Changed"));
  EXPECT_EQ(Number(0), "   5 ");
  EXPECT_EQ(ACTION, 0);
  Rec want = kOld;
  want.artist = "New Artist";
  want.year = 2001;
  EXPECT_EQ(st_->All(), std::vector<Rec>{want});
  EXPECT_EQ(st_->Control(), 45);
  EXPECT_EQ(catalogue::AlbFile().Pointer(), rn);
}

TEST_F(AlbFormTest, ChangeCompletedWithoutEditsRewritesTheSameValues) {
  const int32_t rn = Store(kOld);
  StartWith(2, rn);
  Run(ALB_FORM, {kEnter, kEnter, kEnter, kEnter, kEnter});
  EXPECT_EQ(ACTION, 0);
  EXPECT_EQ(st_->All(), std::vector<Rec>{kOld});
}

// 'x' and Left each beep while the form waits for Enter. The Enter deletes only recording 5, and
// the control stays 41.
TEST_F(AlbFormTest, DeleteWaitsForEnterAndBeepsAtOtherKeys) {
  const int32_t rn = Store(kOld);
  Store({6, 'R', "Keep", "", "", 0, 'N', ""});
  st_->SetControl(41);
  StartWith(3, rn);
  Run(ALB_FORM, {'x', kLeft, kEnter});
  EXPECT_EQ(Message(0), Centred("Press Enter to Delete"));
  EXPECT_EQ(con_.beeps(), 2);
  EXPECT_EQ(ACTION, 0);
  EXPECT_EQ(st_->All(), (std::vector<Rec>{{6, 'R', "Keep", "", "", 0, 'N', ""}}));
  EXPECT_EQ(st_->Control(), 41);
}

TEST_F(AlbFormTest, DeleteLeftWithEscOrUpThenEsc) {
  const int32_t rn = Store(kOld);
  StartWith(3, rn);
  Run(ALB_FORM, {kUp, kEsc});  // Up comes back to the confirmation; Esc leaves
  EXPECT_EQ(ACTION, 3);
  EXPECT_EQ(st_->All(), std::vector<Rec>{kOld});
}

TEST_F(AlbFormTest, ChangeAfterAnotherStationChangedShowsItsValuesThenStoresTheUsersEntries) {
  const int32_t rn = Store(kOld);
  StartWith(2, rn);
  con_.before_read[0] = [] {
    ASSERT_TRUE(OtherStation([] {
      Station other;
      if (!other.Find(5)) return false;
      SetText(other.b.GROUP_NAME, 30, "Theirs");
      SetText(other.b.ALBUM_NAME, 30, "Their Album");
      SetText(other.b.NOTES, 160, "their notes");
      other.alb.Put();
      return store::ErrorCode() == 0;
    }));
  };
  con_.Keys({kCtrlHome}).Type("Mine").Key(kCtrlEnter);                 // reads 0-5
  con_.Keys({kCtrlHome}).Type("Mine2").Key(kCtrlEnter);                // reads 6-12
  Run(ALB_FORM);
  // The first Ctrl+Enter finds the recording changed elsewhere: the form beeps, refuses the write
  // and shows the other station's values. The second stores "Mine2", while their album and notes,
  // which were not retyped, are kept.
  EXPECT_EQ(Message(6), Centred("CHANGED BY ANOTHER STATION"));
  EXPECT_EQ(RowBytes(Screen(6), 11, 35, 6), "Theirs");
  EXPECT_EQ(RowBytes(Screen(6), 12, 35, 11), "Their Album");
  EXPECT_EQ(con_.beeps(), 1);
  EXPECT_EQ(ACTION, 0);
  Rec want = kOld;
  want.artist = "Mine2";
  want.album = "Their Album";
  want.notes = "their notes";
  EXPECT_EQ(st_->All(), std::vector<Rec>{want});
}

TEST_F(AlbFormTest, ChangeAfterAnotherStationDeletedAddsItAgainWithItsNumberAndNotes) {
  const int32_t rn = Store(kOld);
  st_->SetControl(41);
  StartWith(2, rn);
  // Another station deletes recording 5 before the first key. The change is then stored as a new
  // recording that keeps number 5 and the old album, order number, year and notes.
  con_.before_read[0] = [] {
    ASSERT_TRUE(OtherStation([] {
      Station other;
      if (!other.Find(5)) return false;
      other.alb.Delete();
      return store::ErrorCode() == 0;
    }));
  };
  con_.Keys({kCtrlHome}).Type("Mine").Key(kCtrlEnter);
  Run(ALB_FORM);
  EXPECT_EQ(ACTION, 0);
  Rec want = kOld;
  want.artist = "Mine";
  EXPECT_EQ(st_->All(), std::vector<Rec>{want});
  EXPECT_EQ(st_->Control(), 41);  // never lowered to the number added again
}

TEST_F(AlbFormTest, ATakenNumberKeepsTheFormOpenWithTheEntriesAndMovesToTheNextFreeNumber) {
  st_->SetControl(41);  // behind: 42 and 43 are stored already
  Store({42, 'R', "A", "", "", 0, 'N', ""});
  Store({43, 'R', "B", "", "", 0, 'N', ""});
  StartAdd('C');
  con_.Type("Mine").Keys({kCtrlEnter, kEnter, kCtrlEnter});  // the stop window takes the Enter
  Run(ALB_FORM);
  // The first Ctrl+Enter fails on 42 and opens a stop window. After its Enter the form keeps
  // "Mine" and offers 44, the next number not in use, and the second Ctrl+Enter stores 44.
  EXPECT_NE(RowBytes(Screen(5), 13, 1, 80).find("'CREATES DUPLICATE KEY'"), std::string::npos);
  EXPECT_EQ(Message(6), Centred("CREATES DUPLICATE KEY"));
  EXPECT_EQ(Number(6), "  44 ");
  EXPECT_EQ(RowBytes(Screen(6), 11, 35, 4), "Mine");
  EXPECT_EQ(ACTION, 0);
  auto all = st_->All();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2], (Rec{44, 'C', "Mine", "", "", 0, ' ', ""}));
  EXPECT_EQ(st_->Control(), 44);
}

// The add fails on the taken 42, the stop window is closed, and Esc leaves. The failed attempt
// neither stores a recording nor raises the control.
TEST_F(AlbFormTest, AFailedWriteLeftWithoutRetryIsNotReportedAsWritten) {
  st_->SetControl(41);
  Store({42, 'R', "A", "", "", 0, 'N', ""});
  StartAdd();
  Run(ALB_FORM, {'M', kCtrlEnter, kEnter, kEsc});
  EXPECT_EQ(ACTION, 1);
  EXPECT_EQ(st_->All().size(), 1u);
  EXPECT_EQ(st_->Control(), 41);
}

TEST_F(AlbFormTest, TwoAddFormsOnTheSameNumberBothStore) {
  st_->SetControl(41);
  StartAdd('R');
  // While this form shows 42, another station adds through its own form.
  con_.before_read[0] = [] {
    ASSERT_TRUE(OtherStation([] {
      // The other station reopens both files to get handles of its own. It then runs the form on
      // its own console and screen facility, completing "B" with type 'C'.
      catalogue::AlbFile().Close();  // handles of its own
      catalogue::CtlFile().Close();
      catalogue::AlbFile().Open();
      catalogue::CtlFile().Open();
      test::FakeConsole con;
      con.Type("B").Key(key::kCtrlEnter);
      screen::Facility f(&con);
      screen::SetFacility(&f);
      ACTION = 1;
      SELECTED_TYPE[0] = 'C';
      catalogue::AlbFile().Clear();
      ALB_FORM();
      return ACTION == 0;
    }));
  };
  // This form shows 42 but fails on it, since the other station stored 42 first. Enter closes the
  // stop window, and the second Ctrl+Enter stores 'A' under 43.
  Run(ALB_FORM, {'A', kCtrlEnter, kEnter, kCtrlEnter});
  EXPECT_EQ(Number(0), "  42 ");
  EXPECT_EQ(Number(3), "  43 ");
  EXPECT_EQ(ACTION, 0);
  EXPECT_EQ(st_->All(), (std::vector<Rec>{{42, 'C', "B", "", "", 0, ' ', ""}, {43, 'R', "A", "", "", 0, ' ', ""}}));
  EXPECT_EQ(st_->Control(), 43);
}

TEST_F(AlbFormTest, NumbersAbove9999ShowInFullAndStopAt32767) {
  st_->SetControl(9999);
  StartAdd();
  Run(ALB_FORM, {'X', kCtrlEnter});
  // 10000 needs the fifth cell, which is drawn in the field colour like the other digits.
  EXPECT_EQ(Number(0), "10000");
  EXPECT_EQ(AttrAt(Screen(0), 10, 39), 0x0A);
  ASSERT_EQ(st_->All().size(), 1u);
  EXPECT_EQ(st_->All()[0].num, 10000);

  // No number left: nothing can be stored, and the form says why.
  st_->SetControl(32767);
  StartAdd();
  Run(ALB_FORM, {'Y', kCtrlEnter, kEsc});
  EXPECT_EQ(Message(2), Centred("NO RECORDING NUMBERS LEFT"));
  EXPECT_EQ(Number(2), "     ");
  EXPECT_EQ(ACTION, 1);
  EXPECT_EQ(st_->All().size(), 1u);
  EXPECT_EQ(st_->Control(), 32767);
}

TEST_F(AlbFormTest, TheLastFreeNumberTakenMeanwhileLeavesNoNumber) {
  st_->SetControl(32766);
  Store({32767, 'R', "Last", "", "", 0, 'N', ""});
  StartAdd();
  // 32767 is already taken, so the first Ctrl+Enter fails on it. After the stop window the number
  // cells are blank, and the next Ctrl+Enter reports that no numbers are left.
  Run(ALB_FORM, {'Z', kCtrlEnter, kEnter, kCtrlEnter, kEsc});
  EXPECT_EQ(Number(3), "     ");
  EXPECT_EQ(Message(4), Centred("NO RECORDING NUMBERS LEFT"));
  EXPECT_EQ(ACTION, 1);
  EXPECT_EQ(st_->All().size(), 1u);
}

TEST_F(AlbFormTest, ABlankTypeIsNeverStored) {
  st_->SetControl(3);
  StartAdd(' ');
  Run(ALB_FORM);  // refused at once, without a key
  EXPECT_EQ(con_.beeps(), 1);
  EXPECT_EQ(ACTION, 1);
  EXPECT_TRUE(st_->All().empty());
}

// ---- The screen, cell by cell ------------------------------------------------

TEST_F(AlbFormTest, ScreenAsItsTablesDrawIt) {
  const int32_t rn = Store(kOld);
  Backdrop();
  // Painter starts from this copy and keeps a reference to it for its transparent and shadow
  // cells, so it must outlive the painter.
  const platform::Cells below = screen::SF().cells();
  StartWith(2, rn);
  Run(ALB_FORM, {kEsc});

  Painter p(below);
  // The 20 by 60 block is filled in the form colour first. The parts outside the frame, its shadow
  // and the notes box are then given back from below. Shadow cells keep the character below with
  // attribute 0x08.
  p.Fill(5, 11, 20, 60, 0x31);
  p.Transparent(5, 69, 1, 2);
  p.Shadow(6, 69, 12, 2);
  p.Shadow(18, 13, 1, 58);
  p.Transparent(18, 11, 1, 2);
  p.Transparent(24, 27, 1, 2);
  p.Transparent(21, 51, 1, 2);
  p.Transparent(19, 11, 2, 60);
  p.Transparent(21, 53, 4, 18);
  p.Transparent(21, 11, 4, 16);
  p.Shadow(24, 29, 1, 22);
  p.Shadow(22, 51, 3, 2);
  // The frame spans columns 11-68: top edge on row 5, divider on row 8, bottom edge on row 17, and
  // side lines on the rows between.
  p.Put(5, 11, Painter::Line('\xC9', 56, '\xCD', '\xBB'), 0x0A);
  for (int r : {6, 7, 9, 10, 11, 12, 13, 14, 15, 16}) {
    p.Put(r, 11, "\xBA", 0x0A);
    p.Put(r, 68, "\xBA", 0x0A);
    p.Put(r, 12, "\xDE", 0x03);
    p.Put(r, 67, "\xDD", 0x03);
  }
  p.Put(8, 11, Painter::Line('\xC7', 56, '\xC4', '\xB6'), 0x0A);
  p.Put(17, 11, Painter::Line('\xC8', 56, '\xCD', '\xBC'), 0x0A);
  p.Put(21, 27, Painter::Line('\xDA', 22, '\xC4', '\xBF'), 0x03);
  p.Put(22, 27, "\xB3", 0x03);
  p.Put(22, 50, "\xB3", 0x03);
  p.Put(23, 27, Painter::Line('\xC0', 22, '\xC4', '\xD9'), 0x03);
  p.Put(6, 27, "Edit/Update Recording Entry", 0x31);
  p.Put(10, 17, "Recording Number ", 0x31);
  p.Put(11, 17, "Artist", 0x31);
  p.Put(11, 24, "Name", 0x31);
  p.Put(12, 17, "Recording Name   ", 0x31);
  p.Put(13, 17, "Order Number", 0x31);
  p.Put(14, 17, "Year Released", 0x31);
  p.Put(15, 17, "Reorder", 0x31);
  for (int r = 10; r <= 15; ++r) p.Put(r, 34, ":", 0x31);
  p.Put(22, 28, " PRESS [F5] FOR NOTES ", 0x0C);
  p.Fill(7, 25, 1, 30, 0x39);
  p.Put(7, 29, "Record will be Changed", 0x39);
  // A four-digit number takes columns 35-38; column 39 keeps the form colour.
  p.Put(10, 35, "   5", 0x0A);
  p.Fill(11, 35, 1, 30, 0x0C);  // the artist field, being edited
  p.Put(11, 35, "Old Artist", 0x0C);
  p.Fill(12, 35, 1, 30, 0x0A);
  p.Put(12, 35, "Old Album", 0x0A);
  p.Fill(13, 35, 1, 12, 0x0A);
  p.Put(13, 35, "O-1", 0x0A);
  p.Put(14, 35, "1980", 0x0A);
  p.Put(15, 35, "N", 0x0A);
  p.Put(15, 38, "N", 0x31);
  p.Put(15, 40, "Y", 0x31);
  // An empty string means every cell matches; otherwise the first 12 differing cells are listed.
  EXPECT_EQ(Differences(p.cells, Screen(0)), "");
  EXPECT_EQ(screen::SF().cells(), below) << "the screen under the form is restored";
}

}  // namespace
}  // namespace vox::formtest
