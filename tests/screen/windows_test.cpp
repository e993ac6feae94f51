// Screen model and windows: placement, drawing, the window stack, the stop
// window and the device-error box.
#include <gtest/gtest.h>

#include "platform/exit.h"
#include "platform/keys.h"
#include "screen/dialogs.h"
#include "screen/facility.h"
#include "support/fake_console.h"

namespace vox::screen {
namespace {

using test::AttrAt;
using test::CharAt;
using test::Dump;
using test::FakeConsole;
using test::RowBytes;
using test::RowText;

// Builds a Window from its size, optional fixed position, fill attribute and save_whole flag; a
// row or col left empty lets OpenScreen place the window itself, as the PlacementRule cases show.
Window Win(int rows, int cols, std::optional<int> row, std::optional<int> col, uint8_t fill,
           bool save_whole = false) {
  Window w;
  w.rows = rows;
  w.cols = cols;
  w.row = row;
  w.col = col;
  w.fill = fill;
  w.save_whole = save_whole;
  return w;
}

// Each test gets a new FakeConsole and a Facility that draws into it; tests compare f.cells() with
// con.cells() or with screens the console recorded at key reads.
class WindowsTest : public ::testing::Test {
 protected:
  FakeConsole con;
  Facility f{&con};
};

// One placement case: the window size, an optional fixed position, the current area that Blank
// sets first, and the top-left corner OpenScreen should choose.
struct PlaceCase {
  int rows, cols;
  std::optional<int> row, col;
  Rect area;
  int want_row, want_col;
};

TEST_F(WindowsTest, PlacementRule) {
  // Tracing two cases: a 7x50 window with area row 4, col 10, 1x20 goes below and right, at row
  // 4+1=5 and col 10+20=30; a 7x20 window with area row 22, col 70 fits neither below (23+6>25)
  // nor right (80+19>80), so it goes to row 22-7=15 and col 70-20+1=51.
  const PlaceCase cases[] = {
      {17, 52, {}, {}, {1, 1, 25, 80}, 2, 15},   // the main menu after start-up
      {25, 80, {}, {}, {1, 1, 25, 80}, 1, 1},    // the title screen
      {20, 60, 5, 11, {1, 1, 25, 80}, 5, 11},    // a fixed position that fits
      {13, 55, 7, 14, {4, 43, 1, 30}, 7, 14},    // fixed: the current area does not matter
      {7, 50, {}, {}, {4, 10, 1, 20}, 5, 30},    // below and right of the area
      {7, 20, {}, {}, {22, 70, 1, 10}, 15, 51},  // no room below or right: above, left of it
      {10, 10, {}, {}, {20, 5, 1, 3}, 10, 8},    // no room below: above it, right of it
      {24, 10, {}, {}, {3, 75, 1, 5}, 1, 66},    // too tall for either side: centred
      {5, 79, {}, {}, {3, 40, 1, 5}, 4, 1},      // too wide for either side: centred
      {3, 10, 25, 75, {1, 1, 25, 80}, 21, 66},   // a fixed position that does not fit: moved up
  };
  for (const auto& c : cases) {
    ScreenDesc d;
    d.window.rows = c.rows;
    d.window.cols = c.cols;
    d.window.row = c.row;
    d.window.col = c.col;
    // Blanking a rectangle makes it the current area that OpenScreen measures automatic placement
    // against, so it must come before OpenScreen.
    f.Blank(c.area.row, c.area.col, c.area.rows, c.area.cols);
    f.OpenScreen(d);
    Rect w = f.WindowRect();
    EXPECT_EQ(w.row, c.want_row) << c.rows << "x" << c.cols << " area " << c.area.row << ","
                                 << c.area.col;
    EXPECT_EQ(w.col, c.want_col) << c.rows << "x" << c.cols << " area " << c.area.row << ","
                                 << c.area.col;
    // Closing each window before the next case keeps the window stack at one, so each case is
    // measured on its own.
    f.CloseScreen();
  }
}

// A box drawn the way the screens draw one: an area inside, then a top edge, a
// side with 0x00 bytes repeated down, and a bottom edge.
TEST_F(WindowsTest, BoxSidesWithTransparentBytesKeepTheAreaInside) {
  // Element positions are relative to the window, so Area(2,2,3,6) covers screen rows 4 to 6 and
  // columns 5 to 10 of this window at row 3, column 4.
  ScreenDesc d;
  d.window = Win(5, 8, 3, 4, 0x47);
  std::string side = "\xB3" + std::string(6, '\0') + "\xB3";
  d.elements = {
      Area(2, 2, 3, 6, 0x1E),
      Text(1, 1, "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xBF", 0x0A),
      Repeated(Text(2, 1, side, 0x0A), 3),
      Text(5, 1, "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xD9", 0x0A),
      Text(3, 3, std::string("A\0B", 3), 0x0C),
  };
  // The area is drawn first; the 0x00 bytes in the sides and in "A\0B" leave both character and
  // colour of a cell untouched, so the 1E area stays visible between the edges and between A and
  // B.
  f.OpenScreen(d);
  EXPECT_EQ(Dump(f.cells(), 3, 4, 5, 8),
            " 3|┌──────┐|\n"
            " 4|│      │|\n"
            " 5|│ A B  │|\n"
            " 6|│      │|\n"
            " 7|└──────┘|\n"
            " 3:0Ax8\n"
            " 4:0Ax1 1Ex6 0Ax1\n"
            " 5:0Ax1 1Ex1 0Cx1 1Ex1 0Cx1 1Ex2 0Ax1\n"
            " 6:0Ax1 1Ex6 0Ax1\n"
            " 7:0Ax8\n");
}

TEST_F(WindowsTest, ColourFromBelowReadsTheAreaUnderTheFirstCell) {
  // The window at row 2, col 2 puts Area(2,5,1,10) on screen row 3, columns 6 to 15; FromBelow
  // text takes the attribute already at its first cell instead of its own 0x07.
  ScreenDesc d;
  d.window = Win(4, 20, 2, 2, 0x01);
  d.elements = {
      Area(2, 5, 1, 10, 0x1C),
      FromBelow(Text(2, 5, "over area", 0x07)),
      FromBelow(Text(3, 5, "over fill", 0x07)),
      FromBelow(Text(2, 14, "edge", 0x07)),  // first cell on the area, the rest beyond it
      MenuField(1, 1, {}, {}, 0x07),
      FromBelow(MenuItem(2, 1, "x", 0x07)),
  };
  f.OpenScreen(d);
  EXPECT_EQ(AttrAt(f.cells(), 3, 6), 0x1C);
  // Text on window row 3 lies on the 0x01 fill, not the area, so it takes the fill colour.
  EXPECT_EQ(AttrAt(f.cells(), 4, 6), 0x01);
  EXPECT_EQ(AttrAt(f.cells(), 3, 18), 0x1C);  // beyond the area, still the first cell's colour
  // The menu item at window row 2, col 1 sits on screen column 2, outside the area, and so also
  // takes the fill.
  EXPECT_EQ(AttrAt(f.cells(), 3, 2), 0x01);
}

TEST_F(WindowsTest, ShadowAndTransparentAreasShowTheScreenUnderneath) {
  ScreenDesc under;
  // A full-screen window of 'x' in 0x5E gives the next window something visible to show through.
  under.window = Win(25, 80, 1, 1, 0x50);
  under.elements = {Repeated(Text(1, 1, std::string(80, 'x'), 0x5E), 25)};
  f.OpenScreen(under);
  ScreenDesc d;
  d.window = Win(3, 10, 5, 5, 0x31);
  d.elements = {Area(1, 9, 3, 2, 0x08, AreaKind::Shadow),
                Area(3, 1, 1, 8, 0x00, AreaKind::Transparent)};
  f.OpenScreen(d);
  // The shadow keeps the underlying 'x' characters and only sets attribute 08 on columns 13 and
  // 14; the transparent row 7 keeps both the characters and the 5E colour from below.
  EXPECT_EQ(Dump(f.cells(), 5, 5, 3, 10),
            " 5|        xx|\n"
            " 6|        xx|\n"
            " 7|xxxxxxxxxx|\n"
            " 5:31x8 08x2\n"
            " 6:31x8 08x2\n"
            " 7:5Ex8 08x2\n");
  // Closing the top window restores the cells it covered, so row 6 is all 'x' in 5E again.
  f.CloseScreen();
  EXPECT_EQ(RowText(f.cells(), 6, 1, 80), std::string(80, 'x'));
  EXPECT_EQ(AttrAt(f.cells(), 6, 9), 0x5E);
}

TEST_F(WindowsTest, SaveWholeScreenRestoresEverythingOnClose) {
  ScreenDesc d;
  // The last argument sets save_whole, so closing restores the entire screen, not only the
  // window's rectangle.
  d.window = Win(3, 10, 5, 5, 0x31, true);
  f.OpenScreen(d);
  // Row 20 is outside the 3x10 window at row 5, so only a whole-screen save can undo this text.
  f.PutText(20, 1, "drawn outside the window", 0x0F);
  f.CloseScreen();
  EXPECT_EQ(RowText(f.cells(), 20, 1, 10), "          ");
}

TEST_F(WindowsTest, ScopeClosesEveryWindowOpenedInIt) {
  ScreenDesc a, b;
  a.window = Win(5, 5, 1, 1, 0x11);
  b.window = Win(5, 5, 3, 3, 0x22);
  {
    // The scope closes on destruction each window opened while it lived, here two.
    Facility::Scope scope(f);
    f.OpenScreen(a);
    f.OpenScreen(b);
    EXPECT_EQ(f.ScreenDepth(), 2);
  }
  EXPECT_EQ(f.ScreenDepth(), 0);
  // With both windows closed, the cell goes back to the console's starting attribute 0x07.
  EXPECT_EQ(AttrAt(f.cells(), 3, 3), 0x07);
  // A ProgramExit thrown inside the scope must still unwind the window stack through the scope's
  // destructor.
  try {
    Facility::Scope scope(f);
    f.OpenScreen(a);
    throw ProgramExit{1};
  } catch (const ProgramExit&) {
  }
  EXPECT_EQ(f.ScreenDepth(), 0);
}

TEST_F(WindowsTest, RepeatsGoDownThenAcross) {
  ScreenDesc d;
  d.window = Win(25, 80, 1, 1, 0x07);
  Element e = Text(2, 3, "ab", 0x07);
  // Copies are numbered from 1; copy 4 wraps to the second column: row 2 + (3 mod 3)*2 = 2, col 3
  // + (3 div 3)*10 = 13, giving six copies in all.
  e.repeat = {3, 2, 2, 10};  // i: row + ((i-1) mod 3) * 2, col + ((i-1) div 3) * 10
  d.elements = {e};
  f.OpenScreen(d);
  for (int row : {2, 4, 6})
    for (int col : {3, 13}) EXPECT_EQ(RowBytes(f.cells(), row, col, 2), "ab") << row << "," << col;
  // The rows between and below the copies stay blank, so the row step is 2 and no more than three
  // copies go down.
  EXPECT_EQ(RowBytes(f.cells(), 3, 3, 2), "  ");
  EXPECT_EQ(RowBytes(f.cells(), 8, 3, 2), "  ");
}

TEST_F(WindowsTest, ShowElementsAndTextAreas) {
  int16_t year = 1988;
  ScreenDesc d;
  d.window = Win(25, 80, 1, 1, 0x31);
  Element year_show = Show(2, 1, NumPic(4), 0x0A);
  // Binding the last Show to a variable draws its value when the screen opens, with no Assign.
  year_show.var = Var::I16(&year);
  d.elements = {TextArea(1, 1, 5, 0x39), Show(1, 10, NumPic(4), 0x0A),
                Show(1, 20, TextPic(3), 0x0A), year_show};
  f.OpenScreen(d);
  EXPECT_EQ(RowBytes(f.cells(), 2, 1, 4), "1988");
  EXPECT_EQ(AttrAt(f.cells(), 1, 3), 0x39);
  // Assign indexes elements in the order given in d.elements: 0 is the text area, 1 the number
  // show, 2 the text show; text longer than the area's 5 columns is cut, and column 6 stays blank.
  f.Assign(0, "too long for it");
  EXPECT_EQ(RowBytes(f.cells(), 1, 1, 6), "too l ");
  f.Assign(0, "ab");
  EXPECT_EQ(RowBytes(f.cells(), 1, 1, 5), "ab   ");
  struct {
    long value;
    const char* shown;
  } numbers[] = {{0, "   0"}, {7, "   7"}, {1234, "1234"}, {-56, "  56"}, {12345, "****"}};
  for (const auto& n : numbers) {
    f.Assign(1, n.value);
    EXPECT_EQ(RowBytes(f.cells(), 1, 10, 4), n.shown) << n.value;
  }
  f.Assign(2, "abcdef");
  // TextPic(3) keeps 3 characters and the fourth cell stays blank, in the show's own 0x0A colour.
  EXPECT_EQ(RowBytes(f.cells(), 1, 20, 4), "abc ");
  EXPECT_EQ(AttrAt(f.cells(), 1, 20), 0x0A);
}

TEST_F(WindowsTest, ScrollMovesTheAreaAndBlanksTheNewRow) {
  for (int r = 1; r <= 5; ++r)
    f.PutText(r, 1, std::string(1, static_cast<char>('0' + r)) + "....", 0x50);
  // A count of 1 moves rows 3 and 4 of the 3x3 region up one, blanks row 4 in columns 1 to 3 only,
  // and leaves columns 4 and 5 untouched.
  f.Scroll(2, 1, 3, 3, 1);
  EXPECT_EQ(test::DumpText(f.cells(), 1, 1, 5, 5), "1....\n3....\n4....\n   ..\n5....\n");
  // A negative count moves the region down, blanking its top row, so row 2 now starts with three
  // blanks.
  f.Scroll(2, 1, 3, 3, -1);
  EXPECT_EQ(test::DumpText(f.cells(), 1, 1, 5, 5), "1....\n   ..\n3....\n4....\n5....\n");
  // Blanked cells keep the colour they had, here 0x50.
  EXPECT_EQ(AttrAt(f.cells(), 2, 1), 0x50);
  // The scrolled region becomes the current area.
  Rect a = f.CurrentArea();
  EXPECT_EQ(a.row, 2);
  EXPECT_EQ(a.rows, 3);
}

TEST_F(WindowsTest, BlankKeepsColoursUnlessTheOverrideIsOn) {
  f.PutText(1, 1, "abc", 0x1E);
  // Without an override, Blank clears characters but keeps attributes.
  f.Blank(1, 1, 1, 2);
  EXPECT_EQ(RowBytes(f.cells(), 1, 1, 3), "  c");
  EXPECT_EQ(AttrAt(f.cells(), 1, 1), 0x1E);
  f.ColourOverride(7, 0);
  f.Blank();
  EXPECT_EQ(AttrAt(f.cells(), 1, 3), 0x07);
  EXPECT_EQ(CharAt(f.cells(), 1, 3), ' ');
  // A foreground of 16 or more sets the blink bit: foreground 4 with blink and background 1 gives
  // 0x80|0x10|0x04 = 0x94, which replaces the window fill 0x47.
  f.ColourOverride(16 + 4, 1);  // blink bit from the foreground's 16
  ScreenDesc d;
  d.window = Win(2, 2, 1, 1, 0x47);
  d.elements = {MenuField(1, 1, TextPic(1), {}, 0x47), MenuItem(2, 1, "a", 0x4B, 0x21)};
  f.OpenScreen(d);
  EXPECT_EQ(AttrAt(f.cells(), 1, 2), 0x94);
  EXPECT_EQ(f.FieldSelectAttr(1), Reverse(0x94));
  f.ColourOverrideOff();
}

TEST_F(WindowsTest, ReverseRule) {
  // Foreground and background swap; the background takes only three bits, so the intensity bit of
  // 0x1E is lost, while the blink bit 0x80 of 0x8A stays.
  EXPECT_EQ(Reverse(0x47), 0x74);
  EXPECT_EQ(Reverse(0x1E), 0x61);         // intensity dropped
  EXPECT_EQ(Reverse(0x8A), 0x80 | 0x20);  // blink kept
}

constexpr const char* kStopGolden =
    "10|╔═════════════════ Program Stop ═════════════════╗|\n"
    "11|║                                                ║|\n"
    "12|║                                                ║|\n"
    "13|║                 'WRITE FAILED'                 ║|\n"
    "14|║                                                ║|\n"
    "15|║  Press Esc to quit program, Enter to continue  ║|\n"
    "16|╚════════════════════════════════════════════════╝|\n"
    "10:4Fx50\n11:4Fx50\n12:4Fx50\n13:4Fx50\n14:4Fx50\n15:4Fx50\n16:4Fx50\n";

TEST_F(WindowsTest, StopWindowGoldenAndItsKeys) {
  f.PutText(12, 20, "under the window", 0x1E);
  const auto before = f.cells();
  // Recording the screen at every key read lets the test check the window while it was up, after
  // it is gone.
  con.KeepScreensAtReads(true);
  // 'x' and F1 are not accepted and each beeps once; Enter lets the program continue.
  con.Keys({'x', key::kF1, key::kEnter});
  Stop(f, "WRITE FAILED");
  ASSERT_EQ(con.screens_at_reads().size(), 3u);
  EXPECT_EQ(Dump(con.screens_at_reads()[0], 10, 16, 7, 50), kStopGolden);
  EXPECT_EQ(con.beeps(), 2);
  // After Enter the stop window is gone and the screen is exactly as before, text under the window
  // included.
  EXPECT_EQ(f.cells(), before);

  // Each of these keys ends the program by throwing ProgramExit with status 1.
  for (int k : {key::kEsc, key::kCtrlEsc, key::Ctrl('q')}) {
    FakeConsole c2{k};
    Facility f2(&c2);
    try {
      Stop(f2, "");
      ADD_FAILURE() << "key " << k << " did not end the program";
    } catch (const ProgramExit& e) {
      EXPECT_EQ(e.status, 1);
    }
    // An empty reason is shown as "NO REASON GIVEN", found 17 cells into the inner row, at column
    // 34.
    EXPECT_EQ(RowText(c2.cells(), 13, 17, 48).find("NO REASON GIVEN"), 17u);
  }
}

TEST_F(WindowsTest, StopMessagePlacement) {
  // The message is centred on row 13 as col = 18 + (47 - length) / 2, after leading blanks are
  // dropped: "   lead" has length 4, so col 18+21=39; a 60-character message is cut to 46 and
  // starts at column 18.
  struct {
    std::string text;
    int col;
    std::string shown;
  } cases[] = {
      {"Ctrl-Break", 18 + (47 - 10) / 2, "Ctrl-Break"},
      {"   lead", 18 + (47 - 4) / 2, "lead"},
      {std::string(60, 'm'), 18, std::string(46, 'm')},
  };
  for (const auto& c : cases) {
    FakeConsole c2{key::kEnter};
    Facility f2(&c2);
    StopWindow(f2, c.text);
    EXPECT_EQ(RowBytes(c2.cells(), 13, c.col, static_cast<int>(c.shown.size())), c.shown) << c.text;
    // The cell before the message must stay blank, so no leading space or stray character is
    // drawn.
    EXPECT_EQ(CharAt(c2.cells(), 13, c.col - 1), ' ') << c.text;
  }
}

constexpr const char* kPrinterGolden =
    " 9|╔══════════════════════════════════════╗|\n"
    "10|║                                      ║|\n"
    "11|║ Error on Printer                     ║|\n"
    "12|║ Printer out of paper                 ║|\n"
    "13|║ Action:           Retry Abort Ignore ║|\n"
    "14|╚══════════════════════════════════════╝|\n"
    " 9:4Fx40\n10:4Fx40\n11:4Fx40\n12:4Fx40\n13:4Fx40\n14:4Fx40\n";

TEST_F(WindowsTest, DeviceErrorBoxForThePrinter) {
  const auto before = f.cells();
  con.KeepScreensAtReads(true);
  // 'x' beeps; 'r' chooses Retry.
  con.Keys({'x', 'r'});
  DeviceError e;
  e.out_of_paper = true;
  EXPECT_EQ(DeviceErrorBox(f, e), DeviceChoice::Retry);
  EXPECT_EQ(Dump(con.screens_at_reads()[0], 9, 21, 6, 40), kPrinterGolden);
  EXPECT_EQ(con.beeps(), 1);
  EXPECT_EQ(f.cells(), before);
  // The console still holds "Retry" at column 30, after "Action:", although the facility's cells
  // match the earlier screen.
  EXPECT_EQ(RowBytes(con.cells(), 13, 30, 5), "Retry");  // the choice was shown before the restore

  // An upper-case 'I' is accepted for Ignore; without out_of_paper the printer is reported
  // off-line.
  con.Key('I');
  e.out_of_paper = false;
  EXPECT_EQ(DeviceErrorBox(f, e), DeviceChoice::Ignore);
  EXPECT_EQ(RowBytes(con.cells(), 12, 23, 16), "Printer off-line");

  // Choosing Abort throws ProgramExit instead of returning a choice.
  con.Key('a');
  EXPECT_THROW(DeviceErrorBox(f, e), ProgramExit);
}

TEST_F(WindowsTest, UnderTheBoxALineNamesTheDestinationAndTheReason) {
  // The full detail is 98+25=123 characters; the expected line keeps its last 73 after "...", 76
  // in all, so width 78 and col 1+(80-78)/2 = 2.
  const std::string long_path = "/srv/" + std::string(80, 'd') + "/VOXMERIL.PRN";
  const struct {
    std::string detail;
    std::string shown;  // row 15, between the blanks around it
  } cases[] = {
      {"VOXMERIL.PRN: No space left on device", "VOXMERIL.PRN: No space left on device"},
      {"pdf:/home/ann/Gr\xC3\xBC\xC3\x9F\x1B[2J: Permission denied",  // UTF-8 and an escape
       "pdf:/home/ann/Gr\x81\xE1?[2J: Permission denied"},
      // Too long for the screen: the start of the destination goes, the reason stays.
      {long_path + ": No space left on device",
       "..." + (long_path + ": No space left on device").substr(long_path.size() + 25 - 73)},
  };
  for (const auto& c : cases) {
    const auto before = f.cells();
    con.KeepScreensAtReads(true);
    con.Keys({'r'});
    DeviceError e;
    e.detail = c.detail;
    EXPECT_EQ(DeviceErrorBox(f, e), DeviceChoice::Retry);
    const auto& shown = con.screens_at_reads().back();
    // Row 15 holds the text with one blank each side, centred as col = 1 + (80 - width) / 2.
    const int width = static_cast<int>(c.shown.size()) + 2, col = 1 + (80 - width) / 2;
    EXPECT_EQ(RowBytes(shown, 15, col, width), " " + c.shown + " ") << c.detail;
    EXPECT_LE(width, 78);
    EXPECT_EQ(vox::test::DumpAttrs(shown, 15, col, 1, width), "4Fx" + std::to_string(width) + "\n") << c.detail;
    EXPECT_EQ(RowBytes(shown, 11, 23, 16), "Error on Printer");
    EXPECT_EQ(RowBytes(shown, 12, 23, 16), "Printer off-line");
    // Row 15 lies below the box, yet it is restored along with it.
    EXPECT_EQ(f.cells(), before);  // row 15 is restored with the box
  }
}

TEST_F(WindowsTest, DeviceErrorBoxForADiskOffersRetryAndAbort) {
  con.KeepScreensAtReads(true);
  // Neither Ignore, nor a key whose low bits spell R: '╥' and Alt+R.
  con.Keys({'i', 0xD2, key::Alt('r'), 'R'});
  DeviceError e;
  e.printer = false;
  e.drive = 'C';
  e.writing = true;
  e.disk_reason = "Write to write-protected disk";
  EXPECT_EQ(DeviceErrorBox(f, e), DeviceChoice::Retry);
  EXPECT_EQ(con.beeps(), 3);  // Ignore is not offered for a disk
  const auto& shown = con.screens_at_reads()[0];
  EXPECT_EQ(RowBytes(shown, 11, 23, 29), "Error on disk C: during write");
  EXPECT_EQ(RowBytes(shown, 12, 23, 29), "Write to write-protected disk");
  // Only Retry and Abort are drawn; the place where Ignore would be stays blank.
  EXPECT_EQ(RowBytes(shown, 13, 41, 19), "Retry Abort        ");
}

TEST_F(WindowsTest, MessageWindowIsClosedWithCloseScreen) {
  const auto before = f.cells();
  // MessageWindow returns with its window still open, one level deep, and leaves closing it to the
  // caller.
  MessageWindow(f, "Recovery In Process", {"Recovering file VOXMERIL.DAT"}, 0x4F);
  EXPECT_EQ(f.ScreenDepth(), 1);
  EXPECT_NE(RowText(con.cells(), 13).find("Recovering file VOXMERIL.DAT"), std::string::npos);
  EXPECT_NE(RowText(con.cells(), 12).find("Recovery In Process"), std::string::npos);
  f.CloseScreen();
  EXPECT_EQ(f.cells(), before);
}

}  // namespace
}  // namespace vox::screen
