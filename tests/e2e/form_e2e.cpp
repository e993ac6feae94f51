// The recording form and the notes editor in the real program on a
// pseudo-terminal: their cells read back through an independent terminal
// emulator, and the recording and control record read back through the store.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "catalogue/files.h"
#include "e2e/program_fixture.h"
#include "platform/cp437.h"
#include "catalogue/records.h"
#include "store/file.h"

namespace vox {
namespace {

using test::PtySession;
namespace keys = test::keys;

class FormE2E : public test::ProgramE2E {
 protected:
  // The row's cells from column 'col', 'len' wide, as UTF-8.
  static std::string Cells(const PtySession& s, int row, int col, int len) {
    std::string out;
    for (int c = col; c < col + len; ++c) {
      const int b = platform::UnicodeToCp437(s.screen().Cell(row, c).ch);
      out += b < 0 ? std::string("?") : platform::Cp437ToUtf8(std::string(1, static_cast<char>(b)));
    }
    return out;
  }
  static std::string Cp(std::string_view cp437) { return platform::Cp437ToUtf8(std::string(cp437)); }
  static void ExpectColour(const PtySession& s, int row, int col, int len, int fg, int bg) {
    for (int c = col; c < col + len; ++c) {
      test::ScreenCell cell = s.screen().Cell(row, c);
      EXPECT_EQ(cell.fg, fg) << "row " << row << " column " << c;
      EXPECT_EQ(cell.bg, bg) << "row " << row << " column " << c;
    }
  }
};

TEST_F(FormE2E, AddWithNotesLooksAsItsTablesSayAndIsStored) {
  PtySession s(Options());
  ASSERT_TRUE(s.WaitForText("(Press any key to continue)"));
  Keys(s, {keys::kEnter});             // title screen
  Keys(s, {keys::kEnter});             // the recording list, which asks for the type
  Keys(s, {"t", keys::kEnter});        // no recording of type T: the form opens to add

  // The form.
  EXPECT_EQ(Cells(s, 5, 11, 58), Cp("\xC9" + std::string(56, '\xCD') + "\xBB"));
  ExpectColour(s, 5, 11, 58, 10, 0);
  EXPECT_EQ(Cells(s, 6, 11, 58),
            Cp("\xBA\xDE") + std::string(14, ' ') + "Edit/Update Recording Entry" + std::string(13, ' ') +
                Cp("\xDD\xBA"));
  ExpectColour(s, 6, 27, 27, 1, 3);
  EXPECT_EQ(Cells(s, 7, 25, 30), std::string(5, ' ') + "Record will be Added" + std::string(5, ' '));
  ExpectColour(s, 7, 25, 30, 9, 3);
  EXPECT_EQ(Cells(s, 8, 11, 58), Cp("\xC7" + std::string(56, '\xC4') + "\xB6"));
  EXPECT_EQ(Cells(s, 10, 17, 22), "Recording Number :   1");
  ExpectColour(s, 10, 35, 4, 10, 0);
  EXPECT_EQ(Cells(s, 11, 17, 18), "Artist Name      :");
  EXPECT_EQ(Cells(s, 15, 17, 24), "Reorder          :   N Y");
  EXPECT_EQ(Cells(s, 22, 27, 24), Cp("\xB3") + " PRESS [F5] FOR NOTES " + Cp("\xB3"));
  ExpectColour(s, 22, 28, 22, 12, 0);
  ExpectColour(s, 11, 35, 30, 12, 0);  // the artist field, being edited
  EXPECT_EQ(s.screen().cursor().row, 11);
  EXPECT_EQ(s.screen().cursor().col, 35);

  // The notes editor over it.
  Keys(s, {"Zappa", keys::kEnter, keys::F(5)});
  EXPECT_EQ(Cells(s, 7, 14, 53), Cp("\xC9" + std::string(51, '\xCD') + "\xBB"));
  ExpectColour(s, 7, 14, 53, 14, 0);
  EXPECT_EQ(Cells(s, 8, 14, 53),
            Cp("\xBA\xDE") + std::string(13, ' ') + "Enter Notes On Recording" + std::string(12, ' ') +
                Cp("\xDD\xBA"));
  EXPECT_EQ(Cells(s, 10, 35, 12), "Enter Notes:");
  ExpectColour(s, 12, 21, 40, 9, 0);  // the text field, being edited
  EXPECT_EQ(s.screen().cursor().row, 12);
  EXPECT_EQ(s.screen().cursor().col, 21);

  Keys(s, {"Hot Rats notes", keys::kCtrlEnter});  // the editor adds the recording
  EXPECT_EQ(Cells(s, 11, 35, 5), "Zappa");        // back on the form
  Keys(s, {keys::kCtrlEsc});                      // leaving the form: the list shows it
  EXPECT_TRUE(s.screen().Contains("Zappa"));
  Keys(s, {keys::kEsc});
  s.Send(keys::kEsc);
  EXPECT_EQ(s.WaitExit(), 0);

  AlbBuffer b{};
  CtlBuffer c{};
  store::DataFile alb(catalogue::AlbDecl(), b.record(), b.NOTES, dir_.string());
  store::DataFile ctl(catalogue::CtlDecl(), c.record(), nullptr, dir_.string());
  alb.Open();
  ctl.Open();
  alb.SetOrder(0);
  ASSERT_FALSE(alb.Eof());
  alb.Next();
  EXPECT_EQ(b.TAPE_NUM, 1);
  EXPECT_EQ(b.REC_TYPE[0], 'T');
  EXPECT_EQ(std::string(b.GROUP_NAME, 5), "Zappa");
  EXPECT_EQ(std::string(b.NOTES, 14), "Hot Rats notes");
  EXPECT_TRUE(alb.Eof());
  ctl.Get(1);
  EXPECT_EQ(c.TAPE_NUM, 1);
  alb.Close();
  ctl.Close();
}

}  // namespace
}  // namespace vox
