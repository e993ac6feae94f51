// The four lists as PDF: every page reads back as the printed lines; and the
// pdf:DIR printer destination, its file names and its failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "list_fixture.h"
#include "lists/procedures.h"
#include "platform/keys.h"
#include "platform/pdf_render.h"
#include "screen/facility.h"
#include "support/fake_console.h"
#include "support/pdf_tools.h"
#include "support/temp_dir.h"

namespace vox::lists::testing {
namespace {

namespace fs = std::filesystem;

// Each test starts from ListWorld's fakes: records from memory, output captured in memory, and the
// clock fixed at 9:05:07 on October 9, 1988. The constructor body then installs the fake console
// as the screen facility, sets A4 paper through PAPERSIZE, and loads 125 recordings.
class PdfListTest : public ::testing::Test {
 protected:
  PdfListTest() {
    screen::SetFacility(&f);
    ::setenv("PAPERSIZE", "a4", 1);
    // 125 recordings in key order; 62 of one artist, 63 of type T, 62 to reorder,
    // so that every list runs over a page break. Names in code page 437.
    for (int i = 1; i <= 125; ++i) {
      // Odd numbers give 'T' (63 of them). Even numbers index "RCV" by i % 3, so i=2 gives 'V',
      // i=4 gives 'C' and i=6 gives 'R'. The artist string is split after \x9A because a following
      // E would otherwise be read as part of the hex escape.
      const char type = i % 2 ? 'T' : "RCV"[i % 3];
      w.source.recs.push_back(Rec(i, type,
                                  i <= 62 ? "ABBA"
                                          : "M\x99TLEY CR\x9A"
                                            "E",
                                  "Album \x8E\x84 \xE1 " + std::to_string(i),
                                  "ORD-" + std::to_string(i * 7), 1960 + i % 60,
                                  i % 2 ? 'N' : 'Y'));
    }
  }
  // The facility is cleared in the body, before f and con are destroyed. The variables are unset
  // so the next test sees neither the printer destination nor the paper size.
  ~PdfListTest() override {
    screen::SetFacility(nullptr);
    ::unsetenv("VOXMERIL_PRINTER");
    ::unsetenv("PAPERSIZE");
  }

  // Each list, its prompt left at once (Ctrl+Esc) for the value already chosen.
  void Print(ListKind kind) {
    // Master and Reorder print with no prompt. Artist and Type first set the selection global,
    // then queue Ctrl+Esc so their prompt returns at once with that value.
    switch (kind) {
      case ListKind::Master:
        PRT_ALL();
        break;
      case ListKind::Reorder:
        PRT_REORD();
        break;
      case ListKind::Artist:
        // Pad gives exactly 30 characters, blank-filled, so the copy fills the whole 30-byte field
        // and reads nothing past the string.
        std::memcpy(SELECTED_ARTIST, Pad("ABBA", 30).data(), 30);
        con.Key(key::kCtrlEsc);
        GET_GROUP();
        break;
      case ListKind::Type:
        SELECTED_TYPE[0] = 'T';
        con.Key(key::kCtrlEsc);
        PRT_TYPE();
        break;
      case ListKind::Found:
        PrintFound("Found: abba", {1, 2});
        break;
    }
  }

  // Checks that the PDF holds the printed bytes page by page.
  void ExpectReadsAs(const fs::path& pdf, const std::string& bytes, const std::string& what) {
    // Every page ends with a footer holding one form feed, so the PDF's page count must equal the
    // number of '\f' bytes.
    const auto expected = test::StreamPageLines(bytes);
    EXPECT_EQ(test::PdfPageCount(pdf), std::count(bytes.begin(), bytes.end(), '\f')) << what;
    EXPECT_EQ(test::PdfPageLines(pdf, platform::SystemPaper()), expected) << what;
  }

  // Members are built in declaration order, so w resets the globals and installs its fakes before
  // con and f exist. dir_ must follow tmp_ because it reads tmp_'s path.
  ListWorld w;
  test::FakeConsole con;
  screen::Facility f{&con};
  vox::test::TempDir tmp_{"vox-pdflist"};
  fs::path dir_ = tmp_.path();
};

// Master runs to three pages for 125 recordings. Each other list selects 62 or 63 of them and
// fills two pages.
TEST_F(PdfListTest, EveryPageOfEachListReadsAsThePrintedLines) {
  const struct {
    ListKind kind;
    const char* name;
    int pages;
    const char* title;  // the document's title: the list's title and the date
  } lists[] = {{ListKind::Master, "master", 3, "Recording Master List - October 9, 1988"},
               {ListKind::Reorder, "reorder", 2, "Print Recordings To Be Reordered - October 9, 1988"},
               {ListKind::Artist, "artist", 2, "Print By Artist Only - October 9, 1988"},
               {ListKind::Type, "type", 2, "Print By Recording Type - October 9, 1988"}};
  for (const auto& l : lists) {
    // Clearing ops before each print keeps each list's bytes apart from those of the list before.
    w.capture.ops.clear();
    Print(l.kind);
    const std::string bytes = w.capture.bytes();
    ASSERT_EQ(std::count(bytes.begin(), bytes.end(), '\f'), l.pages) << l.name;
    const fs::path pdf = dir_ / (std::string(l.name) + ".pdf");
    int fd = ::open(pdf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    platform::PdfOutcome r = platform::WritePdf(bytes, platform::SystemPaper(), fd);
    ::close(fd);
    // The descriptor is closed before the result is checked, so a failed write does not leave it
    // open.
    ASSERT_EQ(r.error, 0) << r.message;
    EXPECT_EQ(r.pages, l.pages) << l.name;
    ExpectReadsAs(pdf, bytes, l.name);
    EXPECT_NE(test::CommandOutput("pdfinfo " + pdf.string()).find(std::string("Title:           ") + l.title + "\n"),
              std::string::npos)
        << l.name;
  }
}

// Recording numbers from 10,000 on read in full on the page.
TEST_F(PdfListTest, RecordingNumbersOfFiveDigitsReadInFull) {
  // 32767 is the largest value the int16_t recording number can hold.
  w.source.recs = {Rec(9999, 'R', "ABBA", "Four", "", 1976, 'N'), Rec(10000, 'R', "ABBA", "Five", "", 1977, 'N'),
                   Rec(32767, 'R', "ABBA", "Last", "", 1978, 'N')};
  PRT_ALL();
  const std::string bytes = w.capture.bytes();
  const fs::path pdf = dir_ / "five.pdf";
  int fd = ::open(pdf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(platform::WritePdf(bytes, platform::SystemPaper(), fd).error, 0);
  ::close(fd);
  const auto pages = test::PdfPageLines(pdf, platform::SystemPaper());
  ASSERT_EQ(pages.size(), 1u);
  std::vector<std::string> numbers;
  for (const std::string& line : pages[0])
    if (line.find("ABBA") != std::string::npos) numbers.push_back(line.substr(0, line.find(' ', 1)));
  EXPECT_EQ(numbers, (std::vector<std::string>{"9999", "10000", "32767"}));
}

TEST_F(PdfListTest, PdfDestinationWritesAFileForEachListNamedAfterItAndTheTime) {
  PRT_ALL();
  const std::string bytes = w.capture.bytes();
  // With the factory cleared, each job's port comes from VOXMERIL_PRINTER, and "pdf:DIR" writes
  // one PDF into DIR.
  platform::SetPrinterPortFactory(nullptr);  // from here on VOXMERIL_PRINTER's
  ::setenv("VOXMERIL_PRINTER", ("pdf:" + dir_.string()).c_str(), 1);

  PRT_ALL();
  // The name joins the list's name, the date and the time as HHMMSS, so 9:05:07 becomes 090507.
  const fs::path first = dir_ / "master-list-1988-10-09-090507.pdf";
  ASSERT_TRUE(fs::exists(first));
  ExpectReadsAs(first, bytes, "first");
  const std::string first_pdf = vox::test::FileText(first);

  // The same second again: a file of its own, the first one untouched.
  PRT_ALL();
  // A second print in the same second gets the suffix -2 rather than overwriting the first file.
  const fs::path second = dir_ / "master-list-1988-10-09-090507-2.pdf";
  ASSERT_TRUE(fs::exists(second));
  ExpectReadsAs(second, bytes, "second");
  EXPECT_EQ(vox::test::FileText(first), first_pdf);

  // After the Type list, the folder holds exactly three files: two master lists and one type list.
  w.clock.now = {2026, 12, 12, 9, 5, 7};
  Print(ListKind::Type);
  EXPECT_TRUE(fs::exists(dir_ / "type-list-2026-12-12-090507.pdf"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

TEST_F(PdfListTest, AMissingFolderShowsTheDeviceErrorBox) {
  platform::SetPrinterPortFactory(nullptr);
  ::setenv("VOXMERIL_PRINTER", ("pdf:" + (dir_ / "missing").string()).c_str(), 1);
  // Only three recordings are kept, so the list is short. The 200 queued 'i' keys answer Ignore
  // however many times the box appears.
  w.source.recs.resize(3);
  con.KeepScreensAtReads(true);
  for (int i = 0; i < 200; ++i) con.Key('i');  // Ignore, as often as asked
  PRT_ALL();
  ASSERT_FALSE(con.screens_at_reads().empty());
  EXPECT_EQ(test::RowBytes(con.screens_at_reads()[0], 11, 23, 16), "Error on Printer");
  EXPECT_EQ(test::RowBytes(con.screens_at_reads()[0], 12, 23, 16), "Printer off-line");
  // The line under the box names the destination and the system's reason.
  const std::string detail = " pdf:" + (dir_ / "missing").string() + ": No such file or directory ";
  // The detail row is centred on 80 columns, so a 60-character line starts at column 1 + 20/2 =
  // 11.
  EXPECT_EQ(test::RowBytes(con.screens_at_reads()[0], 15, 1 + (80 - int(detail.size())) / 2, int(detail.size())),
            detail);
  // The pdf destination does not create a missing folder, and it leaves nothing anywhere else in
  // dir_.
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(PdfListTest, RetryAfterTheFolderIsMadeGivesTheWholeList) {
  PRT_ALL();
  const std::string bytes = w.capture.bytes();
  platform::SetPrinterPortFactory(nullptr);
  const fs::path out = dir_ / "later";
  ::setenv("VOXMERIL_PRINTER", ("pdf:" + out.string()).c_str(), 1);
  std::vector<int> errors;
  // The handler creates the folder at the first fault and answers Retry. Exactly one ENOENT
  // therefore comes before the whole list lands.
  SetPrinterErrorHandler([&](const platform::PrinterFault& fault) {
    errors.push_back(fault.error);
    fs::create_directory(out);
    return platform::PrinterAnswer::Retry;
  });
  PRT_ALL();
  EXPECT_EQ(errors, std::vector<int>{ENOENT});
  ExpectReadsAs(out / "master-list-1988-10-09-090507.pdf", bytes, "after retry");
}

}  // namespace
}  // namespace vox::lists::testing
