// Printer streams as PDF, read back with poppler's tools: the paper, the
// margins, the font, and streams that no list would send.
#include "platform/pdf_render.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <string>

#include "support/pdf_tools.h"
#include "support/temp_dir.h"

namespace vox::platform {
namespace {

namespace fs = std::filesystem;
using test::PaperNamed;
using test::PdfPageCount;

class PdfRenderTest : public ::testing::Test {
 protected:

  // Writes the PDF for a stream into a file in the temporary folder and keeps its path in path_
  // for the poppler tools. The descriptor is closed whatever WritePdf returns.
  PdfOutcome Render(std::string_view stream, const Paper& paper,
                    const std::string& name = "out.pdf") {
    path_ = (dir_ / name).string();
    // O_TRUNC lets one test render several times under the same name. The refused cases rely on
    // this when they check that the file is empty.
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    PdfOutcome r = WritePdf(stream, paper, fd);
    ::close(fd);
    return r;
  }

  vox::test::TempDir tmp_{"vox-pdf"};
  // Members are built in declaration order, so tmp_ must stay above dir_, which takes its path.
  fs::path dir_ = tmp_.path();
  std::string path_;
};

// Sizes are in points. A4 is 210 × 297 mm at 72/25.4 points per millimetre, giving 595.276 ×
// 841.89; letter is 8.5 × 11 inches at 72, giving 612 × 792. Case is ignored, and an unknown name
// gives A4.
TEST_F(PdfRenderTest, PaperComesFromPapersize) {
  struct {
    const char* env;
    const char* name;
    double w, h;
  } cases[] = {{"a4", "a4", 595.276, 841.89},
               {"letter", "letter", 612, 792},
               {"Letter", "letter", 612, 792}};
  for (auto& c : cases) {
    Paper p = PaperNamed(c.env);
    EXPECT_EQ(p.name, c.name) << c.env;
    EXPECT_NEAR(p.width, c.w, 0.01) << c.env;
    EXPECT_NEAR(p.height, c.h, 0.01) << c.env;
  }
  EXPECT_EQ(PaperNamed("no-such-paper").name, "a4");
}

TEST_F(PdfRenderTest, PagesHaveThePaperSize) {
  for (const char* name : {"a4", "letter"}) {
    ASSERT_EQ(Render("x", PaperNamed(name)).error, 0);
    std::string info = test::CommandOutput("pdfinfo " + path_);
    EXPECT_NE(info.find(name == std::string("a4") ? "595.276 x 841.89" : "612 x 792"),
              std::string::npos)
        << info;
  }
}

TEST_F(PdfRenderTest, TheFontIsDejaVuSansMonoEmbeddedWithAGlyphForEveryByte) {
  std::string why;
  ASSERT_TRUE(LoadPdfFont(&why)) << why;
  EXPECT_EQ(BytesWithoutGlyph(), "");

  std::string every;
  for (int b = 0; b < 256; ++b) every.push_back(static_cast<char>(b));
  // All 256 bytes are sent in condensed print. The control codes among them still act as controls,
  // and every other byte needs a glyph from the embedded font.
  ASSERT_EQ(Render("\x0F" + every, PaperNamed("a4")).error, 0);
  auto fonts = test::PdfFonts(path_);
  ASSERT_FALSE(fonts.empty());
  for (auto& f : fonts) {
    // Subset fonts are named ABCDEF+Name.
    EXPECT_EQ(f.name.substr(f.name.find('+') + 1), "DejaVuSansMono") << f.name;
    EXPECT_TRUE(f.embedded) << f.name;
    EXPECT_TRUE(f.subset) << f.name;
  }
}

// A sheet full to the last column and line, with characters whose ink reaches
// the edges of their cells: the ink of the whole form lies inside the margins,
// and fills most of the room between them (nothing cut off, nothing tiny).
TEST_F(PdfRenderTest, TheFullFormFitsInsideTheMarginsOnA4AndLetter) {
  std::string line = "\x0F\xDB" + std::string(130, 'W') + "\xDB\r\n";
  std::string sheet;
  // The first and last of the 66 lines are 132 bytes of 0xDB; the others have 0xDB only in columns
  // 1 and 132, with W between. The ink therefore marks all four edges of the form.
  for (int i = 0; i < 66; ++i)
    sheet += i == 0 || i == 65 ? "\x0F" + std::string(132, '\xDB') + "\r\n" : line;
  sheet += "\x12" + std::string(80, 'g') + "\f";  // normal print on the next sheet
  // At 72 dpi a pixel is a point, so kPdfMargin converts to pixels unchanged.
  const int dpi = 72;
  for (const char* name : {"a4", "letter"}) {
    Paper paper = PaperNamed(name);
    ASSERT_EQ(Render(sheet, paper).error, 0);
    EXPECT_EQ(PdfPageCount(path_), 2) << name;
    for (int page = 1; page <= 2; ++page) {
      test::Image img = test::PdfPageImage(path_, page, dpi);
      ASSERT_GT(img.width, 0) << name;
      // The bounds start inverted so that the first inked pixel sets all four of them.
      int x0 = img.width, y0 = img.height, x1 = -1, y1 = -1;
      for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
          if (img.Ink(x, y)) {
            x0 = std::min(x0, x), x1 = std::max(x1, x);
            y0 = std::min(y0, y), y1 = std::max(y1, y);
          }
      ASSERT_GE(x1, 0) << name << " page " << page << " has no ink";
      const double m = kPdfMargin * dpi / 72;  // margin in pixels
      EXPECT_GE(x0, m - 1) << name;
      EXPECT_GE(y0, m - 1) << name;
      EXPECT_LE(x1, img.width - m) << name;
      EXPECT_LE(y1, img.height - m) << name;
      const double room_w = img.width - 2 * m, room_h = img.height - 2 * m;
      if (page == 1) {
        // On the full sheet, the ink must span at least 90% of the room between the margins in
        // each direction.
        EXPECT_GE(x1 - x0, 0.9 * room_w) << name;
        EXPECT_GE(y1 - y0, 0.9 * room_h) << name;
      } else {
        // 80 normal characters take the width of 132 condensed ones.
        EXPECT_GE(x1 - x0, 0.85 * room_w) << name;
      }
    }
  }
}

// A fixed seed makes the random bytes the same on every run.
TEST_F(PdfRenderTest, StreamsNoListWouldSend) {
  std::mt19937 rng(14);
  std::string random(64 * 1024, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  std::string empty_pages;
  // Gives 10,000 form feeds, with a condensed '.' line before every hundredth, so the page count
  // must reach 10,000 although most pages are blank.
  for (int i = 0; i < 10000; ++i) empty_pages += i % 100 == 0 ? "\x0F.\r\n\f" : "\f";

  struct {
    const char* what;
    std::string stream;
    int error;  // 0: a PDF of 'pages' pages
    int pages;
  } cases[] = {
      {"empty", "", ENODATA, 0},
      {"only control codes", "\r\r\x0F\x12\r", ENODATA, 0},
      {"no form feed",
       "\x0F"
       "one\n\rtwo",
       0, 1},
      {"more lines than a sheet, no form feed", std::string(100, '\n') + "x", 0, 2},
      {"random bytes", random, 0, -1},
      {"10,000 nearly empty pages", empty_pages, 0, 10000},
  };
  Paper paper = PaperNamed("letter");
  for (auto& c : cases) {
    PdfOutcome r = Render(c.stream, paper);
    EXPECT_EQ(r.error, c.error) << c.what << ": " << r.message;
    if (c.error) {
      EXPECT_FALSE(r.message.empty()) << c.what;
      // A refused stream must leave the file it was given empty.
      EXPECT_EQ(fs::file_size(path_), 0u) << c.what;
      continue;
    }
    const int pages = PdfPageCount(path_);
    // The page count WritePdf reports must match what pdfinfo counts.
    EXPECT_EQ(pages, r.pages) << c.what;
    if (c.pages >= 0)
      EXPECT_EQ(pages, c.pages) << c.what;
    else
      EXPECT_GT(pages, 0) << c.what;
  }
}

TEST_F(PdfRenderTest, AStreamFedInPiecesReadsAsTheWhole) {
  std::string stream;
  for (int i = 0; i < 200; ++i)
    stream += (i % 3 ? "\x0F" : "\x12") + std::string("line ") + std::to_string(i) + "\r\n" + (i % 80 == 79 ? "\f" : "");
  const Paper paper = PaperNamed("a4");
  ASSERT_EQ(Render(stream, paper, "whole.pdf").error, 0);
  const auto whole = test::PdfPageLines(path_, paper);
  // Each 80-line part fills a 66-line sheet and leaves 14 for the next, giving 66, 14, 66, 14 and
  // then 40.
  ASSERT_EQ(whole.size(), 5u);  // 80 lines and 80 lines, each over two sheets, then 40
  const std::string pieces = (dir_ / "pieces.pdf").string();
  int fd = ::open(pieces.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  PdfOutcome r;
  {
    // The writer lives in its own block, so it is gone before the descriptor is closed. Finish
    // gives the outcome before that.
    PdfWriter writer(paper, fd);
    for (size_t at = 0; at < stream.size(); at += 5) EXPECT_TRUE(writer.Feed(std::string_view(stream).substr(at, 5)));
    r = writer.Finish();
  }
  ::close(fd);
  EXPECT_EQ(r.error, 0) << r.message;
  EXPECT_EQ(r.pages, 5);
  EXPECT_EQ(test::PdfPageLines(pieces, paper), whole);
}

TEST_F(PdfRenderTest, ADocumentOfMorePagesThanAnyListsIsRefused) {
  const Paper paper = PaperNamed("a4");
  // kMaxPdfPages form feeds make exactly that many pages and are accepted. One character after the
  // last would start one page more, so that stream is refused with E2BIG.
  PdfOutcome r = Render(std::string(kMaxPdfPages, '\f'), paper);
  EXPECT_EQ(r.error, 0) << r.message;
  EXPECT_EQ(r.pages, kMaxPdfPages);
  r = Render(std::string(kMaxPdfPages, '\f') + "x", paper);
  EXPECT_EQ(r.error, E2BIG);
  EXPECT_NE(r.message.find("more than 20000 pages"), std::string::npos) << r.message;
  // A sheet that holds too much: refused at once, its page never made.
  std::string dense = "\x0F";
  for (int line = 0; line < 3; ++line) {
    // Three condensed lines, each struck with the 94 characters 0x21 to 0x7E in turn, give 3 × 94
    // × 132 = 37,224 characters on one sheet.
    for (int b = 0x21; b < 0x7F; ++b) dense += std::string(132, char(b)) + "\r";
    dense += "\n";
  }
  r = Render("\x0F" "first page\f" + dense, paper);
  EXPECT_EQ(r.error, E2BIG);
  // The first page was finished before the dense sheet was refused, and it is counted.
  EXPECT_EQ(r.pages, 1);
  EXPECT_NE(r.message.find("a sheet with more than"), std::string::npos) << r.message;
}

TEST_F(PdfRenderTest, TextComesBackAsCodePage437ShowsIt) {
  // Box drawing, accents, Greek, the PC's pictures for control bytes; blanks inside.
  const std::string line = "\x0F\xC9\xCD\xBB \x8E\x99\x9A \xE1\xE6\xEA \x01\x03\x1B\x7F end";
  Paper paper = PaperNamed("a4");
  ASSERT_EQ(Render(line + "\r\n\n\r    indented\f", paper).error, 0);
  auto pages = test::PdfPageLines(path_, paper);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0], (std::vector<std::string>{"╔═╗ ÄÖÜ ßµΩ ☺♥←⌂ end", "    indented"}));
}

TEST_F(PdfRenderTest, AWriteFailureIsReported) {
  int fd = ::open("/dev/full", O_WRONLY);
  // Writes to /dev/full fail with ENOSPC. Where that device cannot be opened, the test is skipped.
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  PdfOutcome r = WritePdf(
      "\x0F"
      "a page\f",
      PaperNamed("a4"), fd);
  ::close(fd);
  EXPECT_EQ(r.error, ENOSPC) << r.message;
}

}  // namespace
}  // namespace vox::platform
