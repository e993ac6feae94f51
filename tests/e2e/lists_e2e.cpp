// The printed lists in the real program: each of the four menu items prints its
// list into VOXMERIL.PRN (or a PDF file of its own with pdf:DIR), and the two
// prompts look as they should on a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "catalogue/files.h"
#include "e2e/program_fixture.h"
#include "lists/list_fixture.h"
#include "platform/cp437.h"
#include "store/file.h"
#include "support/pdf_tools.h"
#include "support/temp_dir.h"

namespace vox {
namespace {

namespace fs = std::filesystem;
using lists::testing::Header;
using lists::testing::MasterHeader;
using lists::testing::Pad;
using lists::testing::PageEnd;
using lists::testing::Rec;
using test::PtySession;
namespace keys = test::keys;

// A detail line of a recording made with Rec(num, type, group, album) and year 0.
std::string Line(int num, char type, const std::string& group, const std::string& album, char flag,
                 int flag_col) {
  char n[5];
  std::snprintf(n, sizeof n, "%4d", num);
  std::string s = std::string(n) + std::string(6, ' ') + type + std::string(4, ' ') +
                  Pad(group, 30) + " " + Pad(album, 30) + std::string(22, ' ') + "   0";
  s.resize(static_cast<size_t>(flag_col - 1), ' ');
  return s + flag + "\n\r\r";
}

// One page of a list with the given detail lines.
std::string Page(const std::string& title_line, int rule, const std::vector<std::string>& lines,
                 const std::string& date, const std::string& time) {
  std::string body;
  for (const auto& l : lines) body += l;
  return "\r" + Header(title_line, rule, date, time) + (lines.empty() ? "" : "\r" + body + "\r") +
         "\r" + PageEnd(59 - static_cast<int>(lines.size()), "  1");
}

// The header's date and time as the program printed them (line 2 of the header).
void DateTimeOf(const std::string& list, std::string& date, std::string& time) {
  size_t line2 = list.find("\n\r") + 2;
  date = list.substr(line2, 18);
  time = list.substr(line2 + 116, 8);
}

// A row segment of the emulator's screen as UTF-8.
std::string Segment(const test::Emulator& e, int row, int col, int len) {
  std::string s;
  for (int c = col; c < col + len; ++c) platform::AppendUtf8(s, e.Cell(row, c).ch);
  return s;
}

class ListsE2E : public test::ProgramE2E {
 protected:
  void SetUp() override {
    test::ProgramE2E::SetUp();
    if (HasFatalFailure()) return;
    // A few recordings, stored before the program starts.
    AlbBuffer buf;
    store::DataFile file(catalogue::AlbDecl(), buf.record(), buf.NOTES, dir_.string());
    file.Create();
    for (const AlbBuffer& r :
         {Rec(7, 'R', "abba", "Voulez-Vous", "", 0, 'N'),
          Rec(3, 'T', "ABBA", "Arrival", "", 0, 'Y'), Rec(5, 'V', "Queen", "Jazz", "", 0, 'y'),
          Rec(9, 'V', "ABBA", "Gold", "", 0, 'Y')}) {
      buf = r;
      file.Add();
      ASSERT_EQ(store::ErrorCode(), 0);
    }
    file.Close();
  }

  // With no printer named: the lists go to VOXMERIL.PRN in the folder.
  test::SessionOptions Options() const {
    test::SessionOptions o = test::ProgramE2E::Options();
    o.env.push_back("VOXMERIL_PRINTER");
    return o;
  }

  // From the title screen to the main menu.
  static void ToMenu(PtySession& s) {
    ASSERT_TRUE(s.WaitForText("(Press any key to continue)"));
    ASSERT_TRUE(s.WaitStable());
    s.Send(keys::kEnter);
    ASSERT_TRUE(s.WaitForText("Print ALL Recordings"));
    ASSERT_TRUE(s.WaitStable());
  }

  // Chooses the menu item 'downs' below the first and waits.
  static void Choose(PtySession& s, int downs) {
    s.Send(keys::kHome);
    for (int i = 0; i < downs; ++i) s.Send(keys::kDown);
    s.Send(keys::kEnter);
    ASSERT_TRUE(s.WaitStable(150));
  }

  // Reads the program's output until 'done' holds (at most 10 seconds).
  template <class Pred>
  static bool WaitFor(PtySession& s, Pred done) {
    for (int i = 0; i < 200; ++i) {
      if (done()) return true;
      s.Pump(50);
    }
    return done();
  }

  // A list ends with the footer's form feed and two carriage returns.
  static bool Complete(const std::string& bytes, size_t from) {
    return bytes.size() > from && bytes.ends_with("\x0C\r\r");
  }

  // The list added to VOXMERIL.PRN since the last call, once it is complete.
  std::string NewOutput(PtySession& s) {
    WaitFor(s, [&] { return Complete(vox::test::FileText(dir_ / "VOXMERIL.PRN"), seen_); });
    EXPECT_TRUE(s.WaitStable());
    std::string all = vox::test::FileText(dir_ / "VOXMERIL.PRN");
    std::string fresh = all.substr(std::min(seen_, all.size()));
    seen_ = all.size();
    return fresh;
  }

  size_t seen_ = 0;
};

TEST_F(ListsE2E, EachMenuItemPrintsItsList) {
  PtySession s(Options());
  ToMenu(s);
  std::string date, time;

  Choose(s, 1);  // "Print ALL Recordings"
  std::string list = NewOutput(s);
  DateTimeOf(list, date, time);
  // Today's date as the program read it (a run across midnight would differ).
  EXPECT_EQ(date, lists::DateText(platform::SystemClock().Now()));
  EXPECT_EQ(time[2], ':');
  EXPECT_EQ(time[5], ':');
  EXPECT_EQ(list,
            Page(std::string(66, ' ') + "Recording Master List", 131,
                 {Line(3, 'T', "ABBA", "Arrival", 'Y', 109),
                  Line(7, 'R', "abba", "Voulez-Vous", 'N', 109),
                  Line(9, 'V', "ABBA", "Gold", 'Y', 109), Line(5, 'V', "Queen", "Jazz", 'y', 109)},
                 date, time));
  EXPECT_TRUE(s.screen().Contains("Print ALL Recordings"));  // the menu is back

  Choose(s, 2);  // "Print REORDERED Recordings Only"
  list = NewOutput(s);
  DateTimeOf(list, date, time);
  EXPECT_EQ(list, Page(std::string(59, ' ') + "Print Recordings To Be Reordered", 130,
                       {Line(3, 'T', "ABBA", "Arrival", 'Y', 108),
                        Line(9, 'V', "ABBA", "Gold", 'Y', 108)},
                       date, time));

  Choose(s, 3);  // "Print Specific Artist": the prompt
  ASSERT_TRUE(s.WaitForText("Enter Artist To Print"));
  const auto& e = s.screen();
  EXPECT_EQ(
      Segment(e, 6, 16, 50), "╔" + [] {
        std::string r;
        for (int i = 0; i < 48; ++i) r += "═";
        return r;
      }() + "╗");
  EXPECT_EQ(Segment(e, 7, 16, 50), "║              Enter Artist To Print             ║");
  EXPECT_EQ(e.Cell(7, 16).fg, 9);  // frame light blue on black
  EXPECT_EQ(e.Cell(7, 31).fg, 1);  // text blue on black
  EXPECT_EQ(e.Cell(7, 31).bg, 0);
  EXPECT_EQ(e.Cell(9, 26).fg, 1);  // the entry field being edited: blue on cyan
  EXPECT_EQ(e.Cell(9, 26).bg, 3);
  EXPECT_EQ(e.Cell(13, 18).fg, 8);  // shadow dark grey on black
  EXPECT_EQ(e.Cell(13, 18).bg, 0);
  EXPECT_EQ(e.cursor().row, 9);
  EXPECT_EQ(e.cursor().col, 26);
  s.Send("ABBA");
  s.Send(keys::kEnter);
  ASSERT_TRUE(s.WaitStable(150));
  EXPECT_FALSE(s.screen().Contains("Enter Artist To Print"));
  list = NewOutput(s);
  DateTimeOf(list, date, time);
  EXPECT_EQ(list, Page(std::string(65, ' ') + "Print By Artist Only", 130,
                       {Line(3, 'T', "ABBA", "Arrival", 'Y', 108),
                        Line(9, 'V', "ABBA", "Gold", 'Y', 108)},
                       date, time));

  Choose(s, 4);  // "Print By Recording Type": the prompt
  ASSERT_TRUE(s.WaitForText("Enter Type To Print:"));
  EXPECT_EQ(Segment(s.screen(), 9, 26, 31), "Enter Type To Print: R  R T C V");
  EXPECT_EQ(s.screen().Cell(9, 50).fg, 4);  // the bar on "R": red on green
  EXPECT_EQ(s.screen().Cell(9, 50).bg, 2);
  EXPECT_EQ(s.screen().Cell(9, 47).fg, 12);  // the field shows "R" in light red on black
  s.Send("v");
  s.Send(keys::kEnter);
  ASSERT_TRUE(s.WaitStable(150));
  list = NewOutput(s);
  DateTimeOf(list, date, time);
  EXPECT_EQ(list,
            Page(std::string(64, ' ') + "Print By Recording Type", 130,
                 {Line(9, 'V', "ABBA", "Gold", 'Y', 108), Line(5, 'V', "Queen", "Jazz", 'y', 108)},
                 date, time));

  s.Send(keys::kEsc);
  EXPECT_EQ(s.WaitExit(), 0);
}

TEST_F(ListsE2E, APipeToACommandAndAFailingPrinter) {
  auto opts = Options();
  opts.env.back() = "VOXMERIL_PRINTER=|cat >> piped.prn";
  {
    PtySession s(opts);
    ToMenu(s);
    Choose(s, 1);
    ASSERT_TRUE(WaitFor(s, [&] { return Complete(vox::test::FileText(dir_ / "piped.prn"), 0); }));
    const std::string list = vox::test::FileText(dir_ / "piped.prn");
    EXPECT_TRUE(list.starts_with("\r" + std::string("\x0F") + std::string(66, ' ') +
                                 "Recording Master List\n\r"));
    EXPECT_EQ(list.size(), 1 + MasterHeader().size() + 1 + 4 * 112 + 2 + 1 + 55 + 87);
    s.Send(keys::kEsc);
    EXPECT_EQ(s.WaitExit(), 0);
  }
  // A folder that does not exist: the device-error box; Abort ends the program.
  opts.env.back() = "VOXMERIL_PRINTER=" + (dir_ / "missing" / "list.prn").string();
  PtySession s(opts);
  ToMenu(s);
  Choose(s, 1);
  ASSERT_TRUE(s.WaitForText("Error on Printer"));
  EXPECT_TRUE(s.screen().Contains("Printer off-line"));
  EXPECT_TRUE(s.screen().Contains("Action:           Retry Abort Ignore"));
  // Under the box: the destination and the system's reason.
  EXPECT_TRUE(s.screen().Contains((dir_ / "missing" / "list.prn").string() + ": No such file or directory"));
  // Ignore: the destination cannot be opened at all, so the rest of the list
  // is given up with it; the box does not come back.
  s.Send("i");
  ASSERT_TRUE(s.WaitStable());
  EXPECT_FALSE(s.screen().Contains("Error on Printer"));
  EXPECT_TRUE(s.screen().Contains("Print ALL Recordings"));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  // Retry after the folder appears: the whole list goes out.
  Choose(s, 1);
  ASSERT_TRUE(s.WaitForText("Error on Printer"));
  fs::create_directory(dir_ / "missing");
  s.Send("r");
  const fs::path out = dir_ / "missing" / "list.prn";
  ASSERT_TRUE(WaitFor(s, [&] { return Complete(vox::test::FileText(out), 0); }));
  ASSERT_TRUE(s.WaitStable());
  EXPECT_FALSE(s.screen().Contains("Error on Printer"));
  EXPECT_TRUE(s.screen().Contains("Print ALL Recordings"));
  EXPECT_EQ(vox::test::FileText(out).size(), 1 + MasterHeader().size() + 1 + 4 * 112 + 2 + 1 + 55 + 87);

  // Abort: the program ends at once.
  fs::remove_all(dir_ / "missing");
  Choose(s, 1);
  ASSERT_TRUE(s.WaitForText("Error on Printer"));
  s.Send("a");
  EXPECT_EQ(s.WaitExit(), 1);
  EXPECT_FALSE(s.screen().alternate_screen());
}

TEST_F(ListsE2E, APdfFolderGetsAFileForEachListThatReadsAsTheList) {
  auto opts = Options();
  const fs::path folder = dir_ / "pdf";
  fs::create_directory(folder);
  opts.env.back() = "VOXMERIL_PRINTER=pdf:" + folder.string();
  opts.env.push_back("PAPERSIZE=letter");
  {
    PtySession s(opts);
    ToMenu(s);
    Choose(s, 1);  // "Print ALL Recordings"
    Choose(s, 2);  // "Print REORDERED Recordings Only"
    s.Send(keys::kEsc);
    EXPECT_EQ(s.WaitExit(), 0);
  }
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 2u);
  const std::regex named(
      "(master|reorder)-list-20[0-9]{2}-[01][0-9]-[0-3][0-9]-[0-2][0-9]{5}\\.pdf");
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), named)) << files[0];
  EXPECT_TRUE(files[0].filename().string().starts_with("master-list-"));
  EXPECT_TRUE(files[1].filename().string().starts_with("reorder-list-"));

  const platform::Paper letter = test::PaperNamed("letter");
  const auto master = test::PdfPageLines(files[0].string(), letter);
  ASSERT_EQ(master.size(), 1u);
  ASSERT_GE(master[0].size(), 2u);
  // The date and time the program printed, as the PDF shows them.
  const std::string date = master[0][1].substr(0, 18), time = master[0][1].substr(116, 8);
  EXPECT_EQ(master, test::StreamPageLines(Page(std::string(66, ' ') + "Recording Master List", 131,
                                               {Line(3, 'T', "ABBA", "Arrival", 'Y', 109),
                                                Line(7, 'R', "abba", "Voulez-Vous", 'N', 109),
                                                Line(9, 'V', "ABBA", "Gold", 'Y', 109),
                                                Line(5, 'V', "Queen", "Jazz", 'y', 109)},
                                               date, time)));
  EXPECT_EQ(test::PdfPageCount(files[1].string()), 1);
  EXPECT_NE(test::CommandOutput("pdfinfo " + files[1].string()).find("612 x 792"),
            std::string::npos);
}

}  // namespace
}  // namespace vox
