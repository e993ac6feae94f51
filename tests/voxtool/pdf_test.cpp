// voxtool pdf: a saved stream of several lists, from a file or standard input,
// and what it says when it cannot make a PDF.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lists/list_fixture.h"
#include "lists/procedures.h"
#include "support/pdf_tools.h"
#include "support/temp_dir.h"

namespace vox::tool {
namespace {

namespace fs = std::filesystem;
using lists::testing::Rec;

const std::string kVoxtool = std::string(VOX_BINARY_DIR) + "/voxtool";

class VoxtoolPdfTest : public ::testing::Test {
 protected:
  // Sets PAPERSIZE to letter for each test, so the page size checked below does not depend on the
  // caller's environment. TearDown removes it again.
  void SetUp() override {
    ::setenv("PAPERSIZE", "letter", 1);
  }
  void TearDown() override {
    ::unsetenv("PAPERSIZE");
  }

  // Runs a shell command line; its exit status.
  static int Run(const std::string& cmd) {
    // std::system returns a wait status, not an exit code. A child killed by a signal yields -1,
    // which matches none of the expected statuses 0, 1 or 2.
    int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  vox::test::TempDir tmp_{"vox-toolpdf"};
  fs::path dir_ = tmp_.path();
};

TEST_F(VoxtoolPdfTest, ASavedStreamOfSeveralListsFromAFileOrStandardInput) {
  std::string stream;
  {
    lists::testing::ListWorld w;
    // Seventy recordings, numbered 1 to 70. Those whose number is a multiple of 3 (3, 6, …, 69,
    // which is 23 of them) get 'Y'. All the others get 'N'.
    for (int i = 1; i <= 70; ++i)
      w.source.recs.push_back(Rec(i, 'R', "ARTIST", "A", "", 1990, i % 3 ? 'N' : 'Y'));
    PRT_ALL();
    PRT_REORD();
    stream = w.capture.bytes();
  }
  // The captured stream must hold exactly three form feeds, because each PDF below is expected to
  // have three pages.
  ASSERT_EQ(std::count(stream.begin(), stream.end(), '\f'), 3);
  std::ofstream(dir_ / "VOXMERIL.PRN", std::ios::binary) << stream;
  // The expected page text comes from the stream itself, so each PDF is compared with what was
  // printed rather than with fixed text.
  const auto expected = test::StreamPageLines(stream);
  const platform::Paper letter = test::PaperNamed("letter");

  const std::string prn = (dir_ / "VOXMERIL.PRN").string();
  const struct {
    const char* how;
    std::string cmd;
    fs::path out;
  } ways[] = {
      {"file to -o", kVoxtool + " pdf " + prn + " -o " + (dir_ / "a.pdf").string(), dir_ / "a.pdf"},
      {"-o first", kVoxtool + " pdf -o " + (dir_ / "b.pdf").string() + " " + prn, dir_ / "b.pdf"},
      {"stdin to stdout", kVoxtool + " pdf < " + prn + " > " + (dir_ / "c.pdf").string(),
       dir_ / "c.pdf"},
  };
  // The same stream is passed in three ways: with -o after the input, with -o before it, and
  // through stdin to stdout. All three must give the same pages.
  for (const auto& w : ways) {
    ASSERT_EQ(Run(w.cmd), 0) << w.how;
    EXPECT_EQ(test::PdfPageCount(w.out), 3) << w.how;
    EXPECT_EQ(test::PdfPageLines(w.out, letter), expected) << w.how;
  }
  // 612 x 792 points is letter size at 72 points per inch.
  EXPECT_NE(test::CommandOutput("pdfinfo " + (dir_ / "c.pdf").string()).find("612 x 792"),
            std::string::npos);
}

TEST_F(VoxtoolPdfTest, WhatItCannotDoIsSaidAndLeavesNoFile) {
  const std::string out = (dir_ / "out.pdf").string();
  const struct {
    const char* what;
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      {"missing input", "pdf " + (dir_ / "none.prn").string() + " -o " + out, 1, "No such file"},
      {"empty input", "pdf -o " + out + " < /dev/null", 1, "prints nothing"},
      {"a folder that is not there", "pdf -o " + (dir_ / "no" / "x.pdf").string() + " < /dev/null",
       1, "No such file"},
      {"two inputs", "pdf a b -o " + out, 2, "unexpected argument"},
      {"-o without a name", "pdf x -o", 2, "-o needs"},
      {"unknown option", "pdf -x", 2, "unknown option"},
  };
  for (const auto& c : cases) {
    const std::string err = (dir_ / "err").string();
    // The table expects status 1 for input or output failures and 2 for wrong arguments. Each run
    // overwrites the err file through 2>.
    EXPECT_EQ(Run(kVoxtool + " " + c.args + " 2>" + err), c.status) << c.what;
    std::ifstream in(err);
    std::string said((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(said.find(c.says), std::string::npos) << c.what << ": " << said;
    EXPECT_FALSE(fs::exists(out)) << c.what;
  }
  // A file already there is left as it was when no PDF can be made.
  std::ofstream(out) << "keep";
  EXPECT_EQ(Run(kVoxtool + " pdf -o " + out + " < /dev/null 2>/dev/null"), 1);
  std::ifstream in(out);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "keep");
  // Only out and err remain, so a failed run leaves no temporary file in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);  // out, err
}

}  // namespace
}  // namespace vox::tool
