// The artist and type lists with their prompts, driven by scripted keys; and the
// device-error box when the printer fails in the middle of a list.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "list_fixture.h"
#include "lists/procedures.h"
#include "platform/exit.h"
#include "platform/keys.h"
#include "screen/facility.h"
#include "support/fake_console.h"
#include "support/temp_dir.h"

namespace vox::lists::testing {
namespace {

using test::AttrAt;
using test::CharAt;
using test::Dump;
using test::FakeConsole;
using test::RowBytes;

std::string Artist(const std::string& s) {
  return Pad(s, 30);
}

// A detail line of the artist or type list (flag in column 108), for a recording
// made with Rec(num, type, group) and no other fields.
std::string Line(int num, char type, const std::string& group, char flag = 'N') {
  char n[5];
  std::snprintf(n, sizeof n, "%4d", num);
  std::string s = std::string(n) + std::string(6, ' ') + type + std::string(4, ' ') +
                  Pad(group, 30) + std::string(53, ' ') + "   0" + std::string(5, ' ') + flag;
  return s + "\n\r\r";
}

class PromptTest : public ::testing::Test {
 protected:
  PromptTest() {
    screen::SetFacility(&f);
    // Something on the screen under the prompt: the shadow keeps its characters.
    for (int r = 1; r <= 25; ++r)
      for (int c = 1; c <= 80; ++c) f.At(r, c) = {static_cast<uint8_t>('a' + (r + c) % 26), 0x47};
    w.source.recs = {Rec(1, 'R', "ABBA"), Rec(2, 'V', "abba"), Rec(3, 'T', "AB BA"),
                     Rec(4, 'V', "ABBA"), Rec(5, 'T', ""),     Rec(6, 'C', " ABBA")};
  }
  ~PromptTest() override { screen::SetFacility(nullptr); }

  std::string ArtistList(const std::string& details) {
    return "\r" +
           Header(std::string(65, ' ') + "Print By Artist Only", 130,
                  details.empty() ? "" : "October 9, 1988", details.empty() ? "" : " 9:05:07") +
           (details.empty() ? "" : "\r" + details + "\r") + "\r" +
           PageEnd(59 - static_cast<int>(details.size() / 111), "  1");
  }
  std::string TypeList(const std::string& details) {
    return "\r" +
           Header(std::string(64, ' ') + "Print By Recording Type", 130,
                  details.empty() ? "" : "October 9, 1988", details.empty() ? "" : " 9:05:07") +
           (details.empty() ? "" : "\r" + details + "\r") + "\r" +
           PageEnd(59 - static_cast<int>(details.size() / 111), "  1");
  }

  ListWorld w;
  FakeConsole con;
  screen::Facility f{&con};
};

const char* const kArtistPromptGolden =
    " 6|╔════════════════════════════════════════════════╗uv|\n"
    " 7|║              Enter Artist To Print             ║vw|\n"
    " 8|║                                                ║wx|\n"
    " 9|║         ABBA                                   ║xy|\n"
    "10|║                                                ║yz|\n"
    "11|║                                                ║za|\n"
    "12|╚════════════════════════════════════════════════╝ab|\n"
    "13|defghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabc|\n"
    " 6:09x50 47x2\n"
    " 7:09x1 01x48 09x1 08x2\n"
    " 8:09x1 01x48 09x1 08x2\n"
    " 9:09x1 01x9 31x30 01x9 09x1 08x2\n"
    "10:09x1 01x48 09x1 08x2\n"
    "11:09x1 01x48 09x1 08x2\n"
    "12:09x50 08x2\n"
    "13:47x2 08x50\n";

TEST_F(PromptTest, ArtistPromptScreen) {
  std::memcpy(SELECTED_ARTIST, Artist("ABBA").data(), 30);
  con.KeepScreensAtReads(true);
  const auto before = f.cells();
  con.Key(key::kEnter);
  GET_GROUP();
  ASSERT_EQ(con.screens_at_reads().size(), 1u);
  EXPECT_EQ(Dump(con.screens_at_reads()[0], 6, 16, 8, 52), kArtistPromptGolden);
  EXPECT_EQ(f.cells(), before);  // the screen under the prompt is back
  EXPECT_EQ(f.ScreenDepth(), 0);
}

TEST_F(PromptTest, ArtistSelectionIsExact) {
  // Typed with leading blanks: stored without them; only the exact spelling prints.
  con.Keys({key::kCtrlHome}).Type("  ABBA").Key(key::kEnter);
  GET_GROUP();
  EXPECT_EQ(std::string(SELECTED_ARTIST, 30), Artist("ABBA"));
  EXPECT_EQ(w.capture.bytes(), ArtistList(Line(1, 'R', "ABBA") + Line(4, 'V', "ABBA")));
}

TEST_F(PromptTest, ArtistTypedInOtherCaseSelectsNothing) {
  con.Keys({key::kCtrlHome}).Type("Abba").Key(key::kDown);
  GET_GROUP();
  EXPECT_EQ(w.capture.bytes(), ArtistList(""));
}

TEST_F(PromptTest, ArtistPromptLeftWithoutAnswerPrintsForTheUnchangedName) {
  struct Case {
    std::vector<int> keys;
    const char* why;
  } cases[] = {
      {{key::kEsc}, "Esc"},
      {{key::kCtrlEsc}, "Ctrl+Esc"},
      {{'X', key::kEsc, key::kEsc}, "the first Esc puts the text back, the second leaves"},
      {{'X', 'Y', key::kUp, key::kCtrlEsc}, "Up discards the typing and stays in the prompt"},
  };
  for (const auto& c : cases) {
    ResetGlobals();
    w.capture.ops.clear();
    ResetReports();
    for (int k : c.keys) con.Key(k);
    GET_GROUP();
    EXPECT_EQ(std::string(SELECTED_ARTIST, 30), Artist("")) << c.why;
    // The blank artist's recording (number 5) prints.
    EXPECT_EQ(w.capture.bytes(), ArtistList(Line(5, 'T', ""))) << c.why;
    EXPECT_EQ(con.remaining(), 0u) << c.why;
  }
}

TEST_F(PromptTest, CtrlEnterStoresWhatTheFieldShows) {
  con.Keys({key::kCtrlHome}).Type("ABBA").Key(key::kCtrlEnter);
  GET_GROUP();
  EXPECT_EQ(std::string(SELECTED_ARTIST, 30), Artist("ABBA"));
  EXPECT_EQ(w.capture.bytes(), ArtistList(Line(1, 'R', "ABBA") + Line(4, 'V', "ABBA")));
}

TEST_F(PromptTest, ThePromptOffersTheArtistPrintedLast) {
  con.Keys({key::kCtrlHome}).Type("ABBA").Key(key::kEnter);
  GET_GROUP();
  w.capture.ops.clear();
  con.Key(key::kEnter);
  GET_GROUP();
  EXPECT_EQ(w.capture.bytes(), ArtistList(Line(1, 'R', "ABBA") + Line(4, 'V', "ABBA")));
}

const char* const kTypePromptGolden =
    " 9|║         Enter Type To Print: T  R T C V        ║xy|\n"
    " 9:09x1 01x30 0Cx1 01x4 24x1 01x12 09x1 08x2\n";

TEST_F(PromptTest, TypePromptScreen) {
  SELECTED_TYPE[0] = 'T';
  con.KeepScreensAtReads(true);
  const auto before = f.cells();
  con.Key(key::kEnter);
  PRT_TYPE();
  ASSERT_EQ(con.screens_at_reads().size(), 1u);
  const auto& shown = con.screens_at_reads()[0];
  EXPECT_EQ(Dump(shown, 9, 16, 1, 52), kTypePromptGolden);
  // Same window, frame and shadow as the artist prompt.
  const std::string artist = kArtistPromptGolden;
  auto line = [&](const std::string& start) {
    size_t at = artist.find(start);
    return artist.substr(at, artist.find('\n', at) + 1 - at);
  };
  EXPECT_EQ(Dump(shown, 6, 16, 1, 52), line(" 6|") + line(" 6:"));
  EXPECT_EQ(Dump(shown, 12, 16, 2, 52), line("12|") + line("13|") + line("12:") + line("13:"));
  EXPECT_EQ(Dump(shown, 8, 16, 1, 52), line(" 8|") + line(" 8:"));
  EXPECT_EQ(f.cells(), before);
}

TEST_F(PromptTest, TypeChosenWithALetterAndEnter) {
  con.Keys({'v', key::kEnter});
  PRT_TYPE();
  EXPECT_EQ(SELECTED_TYPE[0], 'V');
  EXPECT_EQ(w.capture.bytes(), TypeList(Line(2, 'V', "abba") + Line(4, 'V', "ABBA")));
}

TEST_F(PromptTest, TypePromptLeftWithoutChoice) {
  struct Case {
    char before;
    std::vector<int> keys;
    int beeps;
  } cases[] = {
      {' ', {key::kEsc}, 0},  // blank type: no detail line
      {'T', {key::kEsc}, 0},  // the type chosen before
      {'T', {key::kCtrlEsc}, 0},
      {'T', {'c', key::kDown}, 0},           // the bar moved, but no choice
      {'T', {'x', key::kUp, key::kEsc}, 1},  // x beeps; Up stays in the prompt
  };
  for (const auto& c : cases) {
    SELECTED_TYPE[0] = c.before;
    w.capture.ops.clear();
    ResetReports();
    con.ResetBeeps();
    for (int k : c.keys) con.Key(k);
    PRT_TYPE();
    EXPECT_EQ(SELECTED_TYPE[0], c.before);
    EXPECT_EQ(w.capture.bytes(),
              TypeList(c.before == 'T' ? Line(3, 'T', "AB BA") + Line(5, 'T', "") : ""));
    EXPECT_EQ(con.beeps(), c.beeps);
    EXPECT_EQ(con.remaining(), 0u);
  }
}

TEST_F(PromptTest, CtrlEnterChoosesTheLetterUnderTheBar) {
  SELECTED_TYPE[0] = 'R';
  con.Keys({key::kRight, key::kRight, key::kCtrlEnter});
  PRT_TYPE();
  EXPECT_EQ(SELECTED_TYPE[0], 'C');
  EXPECT_EQ(w.capture.bytes(), TypeList(Line(6, 'C', " ABBA")));
}

// A printer that fails every output from the third on until told otherwise.
struct FlakyPort : CapturePort {
  explicit FlakyPort(Capture* c, int* failures) : CapturePort(c), c_(c), failures_(failures) {}
  int Write(const char* p, size_t n, size_t& done) override {
    if (c_->ops.size() >= 2 && *failures_ > 0) {
      --*failures_;
      done = 0;
      return EIO;
    }
    return CapturePort::Write(p, n, done);
  }
  Capture* c_;
  int* failures_;
};

TEST_F(PromptTest, PrinterFailureShowsTheDeviceErrorBox) {
  int failures = 0;
  platform::SetPrinterPortFactory(
      [&] { return std::make_unique<FlakyPort>(&w.capture, &failures); });
  w.source.recs = {Rec(1, 'R', "A")};
  const auto before = f.cells();

  // Retry twice (the box each time), then the output goes through: nothing lost.
  failures = 2;
  con.KeepScreensAtReads(true);
  con.Keys({'r', 'x', 'R'});
  PRT_ALL();
  EXPECT_EQ(con.beeps(), 1);
  ASSERT_EQ(con.screens_at_reads().size(), 3u);
  EXPECT_EQ(RowBytes(con.screens_at_reads()[0], 11, 23, 16), "Error on Printer");
  EXPECT_EQ(RowBytes(con.screens_at_reads()[0], 12, 23, 16), "Printer off-line");
  std::string all = w.capture.bytes();
  EXPECT_EQ(all, "\r" + MasterHeader() + "\r" + all.substr(2 + MasterHeader().size()));
  EXPECT_EQ(all.size(), 1 + MasterHeader().size() + 1 + 112 + 2 + 1 + 58 + 87u);
  EXPECT_EQ(f.cells(), before);

  // Ignore drops the failed output (the first empty section) and the list goes on.
  w.capture.ops.clear();
  failures = 1;
  con.Key('i');
  PRT_ALL();
  EXPECT_EQ(w.capture.ops.size(), 2u + 1 + 58 + 1 + 1 + 1 + 1);  // one output fewer
  EXPECT_EQ(w.capture.ops.back(), Footer("  1"));

  // Abort ends the program.
  w.capture.ops.clear();
  failures = 1;
  con.Key('a');
  EXPECT_THROW(PRT_ALL(), ProgramExit);
  EXPECT_FALSE(Report(ListKind::Master).printing());
}

// The printer named by the environment, in a folder of the test's own.
class RealPrinter {
 public:
  explicit RealPrinter(const char* printer) : tmp_("vox-prompt", vox::test::TempDir::Enter::kYes) {
    ::setenv("VOXMERIL_PRINTER", printer, 1);
    platform::SetPrinterPortFactory(nullptr);
  }
  ~RealPrinter() { ::unsetenv("VOXMERIL_PRINTER"); }
  const std::filesystem::path& dir() const { return tmp_.path(); }

 private:
  vox::test::TempDir tmp_;
};

// A destination that cannot be opened asks once; Ignore ends the list.
TEST_F(PromptTest, AnUnopenableDestinationShowsTheBoxOnceAndIgnoreEndsTheList) {
  RealPrinter printer("spool/list.prn");
  const auto before = f.cells();
  con.KeepScreensAtReads(true);
  con.Keys({'i'});
  PRT_ALL();
  ASSERT_EQ(con.screens_at_reads().size(), 1u);
  EXPECT_EQ(RowBytes(con.screens_at_reads()[0], 11, 23, 16), "Error on Printer");
  EXPECT_FALSE(Report(ListKind::Master).printing());
  EXPECT_EQ(f.cells(), before);
}

// A command that never reads its list (longer than a pipe holds) or never
// ends: the program says it is waiting and Esc gives the list up; other keys
// are refused meanwhile.
TEST_F(PromptTest, APrinterCommandThatHangsIsGivenUpFromTheKeyboard) {
  for (size_t n : {size_t{3}, size_t{700}}) {  // 700 lines: about 78 KiB
    RealPrinter printer("|sleep 100");
    w.source.recs.clear();
    for (size_t i = 0; i < n; ++i) w.source.recs.push_back(Rec(static_cast<int>(i), 'R', "A"));
    FakeConsole keys;
    screen::Facility fac(&keys);
    screen::SetFacility(&fac);
    const auto before = fac.cells();
    keys.KeepScreensAtReads(true);
    keys.Keys({'q', key::kEsc});
    PRT_ALL();
    EXPECT_EQ(keys.remaining(), 0u) << n;
    EXPECT_EQ(keys.beeps(), 1) << n;
    ASSERT_EQ(keys.screens_at_reads().size(), 2u) << n;
    bool says = false;
    for (int r = 1; r <= 25; ++r)
      says =
          says || RowBytes(keys.screens_at_reads()[1], r, 1, 80).find("Waiting for the printer") !=
                      std::string::npos;
    EXPECT_TRUE(says) << n;
    EXPECT_EQ(fac.ScreenDepth(), 0) << n;
    EXPECT_EQ(fac.cells(), before) << n;
    EXPECT_FALSE(Report(ListKind::Master).printing()) << n;
    screen::SetFacility(&f);
  }
}

}  // namespace
}  // namespace vox::lists::testing
