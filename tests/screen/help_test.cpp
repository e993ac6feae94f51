// The help key: the help window, paging, and a missing file or screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/keys.h"
#include "screen/facility.h"
#include "support/fake_console.h"
#include "support/temp_dir.h"

namespace vox::screen {
namespace {

using test::FakeConsole;
using test::RowBytes;
using test::RowText;

class HelpTest : public ::testing::Test {
 protected:
  vox::test::TempDir tmp{"voxhelp"};
  std::filesystem::path dir = tmp.path();
  FakeConsole con;
  Facility f{&con};
  // Six bytes with no terminator, edited in place as a six-character text field.
  char var[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
  ScreenDesc d;

  void SetUp() override {
    std::ofstream out(dir / "VOXTEST.HLP", std::ios::binary);
    // Sections start with '@' and a name. The first sections end their lines with CR LF, while
    // LONG and EMPTY use LF alone, so both line ends are read.
    out << "@OTHER\r\nnot this one\r\n@TESTH\r\n";
    out << "Line one: caf\xC3\xA9 \xE2\x99\xAA\r\n";  // é and the note U+266A
    out << "Line two\r\n";
    out << "@LONG\n";
    for (int i = 1; i <= 40; ++i) out << "long line " << i << "\n";
    out << "@EMPTY\n";
    out.close();
    // The name is given with another extension, yet the help is read from VOXTEST.HLP.
    f.SetHelpFile((dir / "VOXTEST.XYZ").string());
    d.window.row = 1;
    d.window.col = 1;
    d.window.help = "TESTH";
    d.elements = {EntryField(5, 10, TextPic(6), Var::Txt(var, 6), 0x0A)};
    con.KeepScreensAtReads(true);
  }
};

TEST_F(HelpTest, F1ShowsTheScreenAndInputContinuesWhereItWas) {
  f.OpenScreen(d);
  EXPECT_EQ(f.CurrentHelp(), "TESTH");
  // The keys are read in order: read 0 is before X, 1 before F1, 2 before PgDn with the help open,
  // 3 before Esc, and 4 before Y. That is why read 4 must equal read 1.
  con.Keys({'X', key::kF1, key::kPgDn, key::kEsc, 'Y', key::kEnter});
  f.InputStep();
  EXPECT_EQ(std::string(var, 6), "XYcdef");
  EXPECT_EQ(f.LastKey(), key::kEnter);
  EXPECT_EQ(con.beeps(), 1);  // PgDn with nothing more to show
  const auto& help = con.screens_at_reads()[2];
  // Placed by the current area (the field on row 5): the window starts on row 6.
  EXPECT_NE(RowText(help, 6).find("Help"), std::string::npos);
  EXPECT_NE(RowText(help, 7).find("Line one: café ♪"), std::string::npos);
  // The UTF-8 text of the file is held in one-byte cells: é as 0x82 and the note as 0x0D.
  EXPECT_NE(RowBytes(help, 7).find("caf\x82 \x0D"), std::string::npos);
  EXPECT_NE(RowText(help, 8).find("Line two"), std::string::npos);
  EXPECT_EQ(RowText(help, 7).find("not this one"), std::string::npos);
  EXPECT_EQ(con.screens_at_reads()[4], con.screens_at_reads()[1]);  // screen back as it was
}

TEST_F(HelpTest, LongScreenPagesWithPgUpAndPgDn) {
  d.window.help = "LONG";
  f.OpenScreen(d);
  con.Keys({key::kShiftF1, key::kPgDn, key::kPgDn, key::kPgDn, key::kPgUp, key::kPgUp, key::kF1,
            key::kEnter});
  f.InputStep();
  auto shows = [&](int read, const std::string& text) {
    const auto& s = con.screens_at_reads()[read];
    for (int r = 1; r <= 25; ++r)
      if (RowText(s, r).find(text + " ") != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(shows(1, "long line 1"));
  EXPECT_TRUE(shows(1, "long line 15"));
  EXPECT_FALSE(shows(1, "long line 16"));
  EXPECT_TRUE(shows(2, "long line 16"));
  EXPECT_TRUE(shows(2, "long line 30"));
  EXPECT_TRUE(shows(3, "long line 26"));  // the last page ends with the last line
  EXPECT_TRUE(shows(3, "long line 40"));
  EXPECT_FALSE(shows(3, "long line 25"));
  EXPECT_EQ(con.screens_at_reads()[4], con.screens_at_reads()[3]);  // PgDn at the end: a beep
  EXPECT_TRUE(shows(5, "long line 11"));
  EXPECT_TRUE(shows(6, "long line 1"));
  EXPECT_EQ(con.beeps(), 1);
  EXPECT_EQ(f.LastKey(), key::kEnter);
}

TEST_F(HelpTest, MissingScreenOrFileSaysSo) {
  struct {
    const char* help_name;
    bool file;
    const char* says;
  } cases[] = {
      {"NOPE", true, "There is no help screen NOPE in VOXTEST.HLP."},
      {"TESTH", false, "The help file VOXTEST.HLP was not found."},
  };
  for (const auto& c : cases) {
    FakeConsole con2;
    con2.KeepScreensAtReads(true);
    Facility g(&con2);
    // The file is removed only in the second case, so the first case still finds it and lacks only
    // the screen.
    if (!c.file) std::filesystem::remove(dir / "VOXTEST.HLP");
    g.SetHelpFile((dir / "VOXTEST").string());
    d.window.help = c.help_name;
    g.OpenScreen(d);
    con2.Keys({key::kF1, 'x', key::kEnter});
    g.InputStep();
    bool found = false;
    for (int r = 1; r <= 25; ++r)
      found |= RowText(con2.screens_at_reads()[1], r).find(c.says) != std::string::npos;
    EXPECT_TRUE(found) << c.says;
    EXPECT_EQ(std::string(var, 6), "abcdef");  // the key that closed the notice went nowhere
    // Once the notice is closed, the screen is as it was before F1.
    EXPECT_EQ(con2.screens_at_reads()[2], con2.screens_at_reads()[0]);
  }
}

TEST_F(HelpTest, FoundAlongPath) {
  const char* old = std::getenv("PATH");
  std::string saved = old ? old : "";
  ::setenv("PATH", ("/nonexistent:" + dir.string()).c_str(), 1);
  f.SetHelpFile("VOXTEST");
  // PATH is searched in order: /nonexistent is passed over and the file is found in dir. A name
  // found nowhere gives an empty path.
  EXPECT_EQ(f.HelpFilePath(), (dir / "VOXTEST.HLP").string());
  f.SetHelpFile("NOSUCHFILE");
  EXPECT_EQ(f.HelpFilePath(), "");
  ::setenv("PATH", saved.c_str(), 1);
}

TEST_F(HelpTest, F1WithoutAHelpNameIsAnOrdinaryKey) {
  d.window.help.clear();
  f.OpenScreen(d);
  EXPECT_EQ(f.CurrentHelp(), "");
  con.Keys({key::kF1, key::kEnter});
  f.InputStep();
  EXPECT_EQ(con.beeps(), 1);  // a key without meaning in a text field
  con.Key(key::kF1);
  // Outside the input step, F1 comes back from WaitKey like any other key.
  EXPECT_EQ(f.WaitKey(), key::kF1);
  EXPECT_EQ(f.LastKey(), key::kF1);
}

TEST_F(HelpTest, HelpNamesFollowFieldScreenAndDefault) {
  f.SetDefaultHelp("VOXMERIL");
  ScreenDesc plain;
  plain.window.rows = 3;
  plain.window.cols = 3;
  f.OpenScreen(plain);
  EXPECT_EQ(f.CurrentHelp(), "VOXMERIL");
  d.elements[0].help = "OTHER";
  f.OpenScreen(d);
  // After opening, CurrentHelp reports the screen's name. F1 in the field, however, shows the
  // field's own section OTHER, checked on row 7.
  EXPECT_EQ(f.CurrentHelp(), "TESTH");
  con.Keys({key::kF1, key::kEsc, key::kEnter});
  f.InputStep();
  EXPECT_NE(RowText(con.screens_at_reads()[1], 7).find("not this one"), std::string::npos);
  f.CloseScreen();
  // Closing the screen brings back the default name.
  EXPECT_EQ(f.CurrentHelp(), "VOXMERIL");
}

TEST_F(HelpTest, AMenuItemsOwnHelpName) {
  ScreenDesc m;
  m.window = d.window;
  m.elements = {MenuField(1, 1, {}, {}, 0x47), MenuItem(3, 3, "first", 0x4B),
                MenuItem(4, 3, "second", 0x4B)};
  m.elements[2].help = "OTHER";
  f.OpenScreen(m);
  // F1 on item 1 shows the screen's help at read 1. After Esc and Down, F1 on item 2 shows the
  // item's own section at read 4.
  con.Keys({key::kF1, key::kEsc, key::kDown, key::kF1, key::kEsc, key::kEnter});
  f.InputStep();
  EXPECT_EQ(f.LastChoice(), 2);
  auto shows = [&](int read, const std::string& text) {
    for (int r = 1; r <= 25; ++r)
      if (RowText(con.screens_at_reads()[read], r).find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(shows(1, "Line one"));      // the screen's help
  EXPECT_TRUE(shows(4, "not this one"));  // the item's own
  // After the step, the item's name no longer applies and the screen's name is current again.
  EXPECT_EQ(f.CurrentHelp(), "TESTH");
}

}  // namespace
}  // namespace vox::screen
