// The list report's bytes: header, detail columns, footer and filler, page
// breaks, number, date and time forms, and what the report keeps between runs.
#include <gtest/gtest.h>

#include <cstddef>

#include "list_fixture.h"
#include "lists/procedures.h"

namespace vox::lists::testing {
namespace {

// A detail line laid out column by column: number 1-4, type 11, artist 16-45,
// recording 47-76, order 80-91, year 99-102, reorder flag at 'flag_col'.
std::string DetailLine(const std::string& num, char type, const std::string& group,
                       const std::string& album, const std::string& order, const std::string& year4,
                       char flag, int flag_col) {
  std::string s = num + std::string(10 - num.size(), ' ') + type + std::string(4, ' ') + Pad(group, 30) + " " +
                  Pad(album, 30) + std::string(3, ' ') + Pad(order, 12) + std::string(7, ' ') +
                  year4;
  s += std::string(static_cast<size_t>(flag_col - 1) - s.size(), ' ');
  s += flag;
  return s + "\n\r\r";
}

TEST(ListReport, MasterListGoldenBytesAndOutputOperations) {
  ListWorld w;
  w.source.recs = {Rec(3, 'R', "ABBA", "ARRIVAL", "CLUB-123", 1976, 'Y'),
                   Rec(7, 'T', "abba", "Voulez-Vous", "X9", 1979, 'N')};
  PRT_ALL();

  const std::string d1 = DetailLine("   3", 'R', "ABBA", "ARRIVAL", "CLUB-123", "1976", 'Y', 109);
  const std::string d2 = DetailLine("   7", 'T', "abba", "Voulez-Vous", "X9", "1979", 'N', 109);
  ASSERT_EQ(d1.size(), 109u + 3);
  const std::string expected =
      "\r" + MasterHeader() + "\r" + d1 + d2 + "\r" + "\r" + PageEnd(57, "  1");
  EXPECT_EQ(w.capture.bytes(), expected);

  // One output per section, each filler byte on its own.
  std::vector<std::string> ops = {"\r", MasterHeader(), "\r", d1, d2, "\r", "\r", "\r"};
  for (int i = 0; i < 57; ++i) ops.push_back("\n");
  ops.push_back(Footer("  1"));
  EXPECT_EQ(w.capture.ops, ops);
  EXPECT_EQ(Footer("  1").size(), 87u);
  EXPECT_EQ(PAGE_NUMBER, 1);
  EXPECT_FALSE(Report(ListKind::Master).printing());
}

TEST(ListReport, HeaderColumns) {
  const std::string h = MasterHeader();
  // Headings: NUM 2, TYPE 10, ARTIST NAME 26, RECORDING NAME 55, ORDER NUM 81, YEAR 99,
  // REORDER (Y/N) 105-117.
  EXPECT_EQ(kHeadings.size(), 117u);
  EXPECT_EQ(kHeadings.substr(1, 3), "NUM");
  EXPECT_EQ(kHeadings.substr(9, 4), "TYPE");
  EXPECT_EQ(kHeadings.substr(25, 11), "ARTIST NAME");
  EXPECT_EQ(kHeadings.substr(54, 14), "RECORDING NAME");
  EXPECT_EQ(kHeadings.substr(80, 9), "ORDER NUM");
  EXPECT_EQ(kHeadings.substr(98, 4), "YEAR");
  EXPECT_EQ(kHeadings.substr(104, 13), "REORDER (Y/N)");
  EXPECT_EQ(Report(ListKind::Master).HeaderBytes().size(), h.size());
}

TEST(ListReport, NoSelectedRecordingIsOnePageWith59FillerLineFeeds) {
  ListWorld w;
  w.source.recs = {Rec(1, 'R', "X", "", "", 1990, 'N'), Rec(2, 'R', "Y", "", "", 1990, 'y')};
  PRT_REORD();
  const std::string title = std::string(59, ' ') + "Print Recordings To Be Reordered";
  ASSERT_EQ(title.size(), 91u);
  // No selected recording read: date and time blank, as nothing set them this run.
  const std::string expected = "\r" + Header(title, 130, "", "") + "\r" + PageEnd(59, "  1");
  EXPECT_EQ(w.capture.bytes(), expected);
  EXPECT_EQ(std::count(w.capture.ops.begin(), w.capture.ops.end(), "\n"), 59);
  EXPECT_EQ(w.source.reads, 2);
  EXPECT_EQ(w.clock.readings, 0);
}

TEST(ListReport, EmptyFileIsOnePage) {
  ListWorld w;
  PRT_ALL();
  EXPECT_EQ(w.capture.bytes(), "\r" + MasterHeader("", "") + "\r" + PageEnd(59, "  1"));
}

std::vector<AlbBuffer> Many(int n) {
  std::vector<AlbBuffer> v;
  for (int i = 1; i <= n; ++i) v.push_back(Rec(i, 'C', "ARTIST", "REC", "", 2000, 'N'));
  return v;
}

std::string ManyDetail(int i) {
  char num[5];
  std::snprintf(num, sizeof num, "%4d", i);
  return DetailLine(num, 'C', "ARTIST", "REC", "", "2000", 'N', 109);
}

TEST(ListReport, FiftyNineLinesFillOnePageExactly) {
  ListWorld w;
  w.source.recs = Many(59);
  PRT_ALL();
  std::string expected = "\r" + MasterHeader() + "\r";
  for (int i = 1; i <= 59; ++i) expected += ManyDetail(i);
  expected += "\r\r" + PageEnd(0, "  1");
  EXPECT_EQ(w.capture.bytes(), expected);
}

TEST(ListReport, SixtiethLineStartsPageTwo) {
  ListWorld w;
  w.source.recs = Many(60);
  w.clock.tick = true;  // each read one second later
  PRT_ALL();
  // Page 1's header shows the first recording's reading; page 2's the 60th's.
  std::string expected = "\r" + MasterHeader("October 9, 1988", " 9:05:07") + "\r";
  for (int i = 1; i <= 59; ++i) expected += ManyDetail(i);
  expected += PageEnd(0, "  1") + MasterHeader("October 9, 1988", " 9:06:06") + ManyDetail(60);
  expected += "\r\r" + PageEnd(58, "  2");
  EXPECT_EQ(w.capture.bytes(), expected);
  EXPECT_EQ(PAGE_NUMBER, 2);
}

TEST(ListReport, NumberForms) {
  struct Case {
    long value;
    int width;
    const char* text;
  } cases[] = {{0, 4, "   0"},      {7, 4, "   7"},     {1976, 4, "1976"}, {9999, 4, "9999"},
               {10000, 4, "****"},  {32767, 4, "****"}, {-5, 4, "   5"},   {-1234, 4, "1234"},
               {-32768, 4, "****"}, {999, 3, "999"},    {1000, 3, "***"},  {0, 3, "  0"}};
  for (const auto& c : cases) {
    char buf[8] = {};
    PutNumber(buf, c.width, c.value);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(c.width)), c.text) << c.value;
  }
}

TEST(ListReport, NumberFormsInTheDetailLine) {
  ListWorld w;
  w.source.recs = {Rec(-12, 'V', "A", "", "", 0, 'N'), Rec(12345, 'V', "B", "", "", -1988, 'N')};
  PRT_ALL();
  const std::string bytes = w.capture.bytes();
  EXPECT_NE(bytes.find(DetailLine("  12", 'V', "A", "", "", "   0", 'N', 109)), std::string::npos);
  // A recording number of five digits prints in full in columns 1 to 5; a
  // negative year prints without its sign.
  EXPECT_NE(bytes.find(DetailLine("12345", 'V', "B", "", "", "1988", 'N', 109)), std::string::npos);
}

// The two numbers of the detail line in every form, recording number and year
// alike.
TEST(ListReport, NumberFormsOfBothNumbersInTheDetailLine) {
  const struct {
    int value;
    const char* number;  // as the recording number, columns 1 to 5
    const char* year;    // as the year, 4 positions
  } cases[] = {{0, "   0", "   0"},      {7, "   7", "   7"},         {10, "  10", "  10"},
               {100, " 100", " 100"},    {1976, "1976", "1976"},      {9999, "9999", "9999"},
               {10000, "10000", "****"}, {32767, "32767", "****"},    {-5, "   5", "   5"},
               {-1234, "1234", "1234"},  {-9999, "9999", "9999"},     {-32768, "****", "****"}};
  for (auto* list : {&PRT_ALL, &PRT_REORD}) {
    ListWorld w;
    for (const auto& c : cases) w.source.recs.push_back(Rec(c.value, 'R', "A", "", "", c.value, 'Y'));
    list();
    const std::string bytes = w.capture.bytes();
    const int flag_col = list == &PRT_ALL ? 109 : 108;
    for (const auto& c : cases) {
      EXPECT_NE(bytes.find(DetailLine(c.number, 'R', "A", "", "", c.year, 'Y', flag_col)), std::string::npos)
          << c.value;
    }
  }
}

TEST(ListReport, FooterOfPageOneThousand) {
  ListWorld w;
  const ListReport& r = Report(ListKind::Master);
  PAGE_NUMBER = 999;
  EXPECT_EQ(r.FooterBytes(), Footer("999"));
  PAGE_NUMBER = 1000;
  EXPECT_EQ(r.FooterBytes(), Footer("***"));
  EXPECT_EQ(r.FooterBytes().size(), 87u);
  PAGE_NUMBER = 5;
  EXPECT_EQ(r.FooterBytes(), Footer("  5"));
}

TEST(ListReport, DateAndTimeTexts) {
  using platform::DateTime;
  struct Case {
    DateTime t;
    const char* date;
    const char* time;
  } cases[] = {
      {{1988, 10, 9, 9, 5, 7}, "October 9, 1988   ", " 9:05:07"},
      {{1988, 9, 30, 0, 0, 0}, "September 30, 1988", "24:00:00"},
      {{2024, 1, 1, 0, 0, 1}, "January 1, 2024   ", " 0:00:01"},
      {{2024, 12, 31, 23, 59, 59}, "December 31, 2024 ", "23:59:59"},
      {{2000, 5, 15, 9, 0, 0}, "May 15, 2000      ", " 9:00:00"},
      {{2000, 2, 29, 12, 0, 0}, "February 29, 2000 ", "12:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateText(c.t), c.date);
    EXPECT_EQ(TimeText(c.t), c.time);
  }
}

TEST(ListReport, MidnightInTheHeader) {
  ListWorld w;
  w.clock.now = {1988, 9, 30, 0, 0, 0};
  w.source.recs = {Rec(1, 'R', "A")};
  PRT_ALL();
  EXPECT_EQ(w.capture.bytes().substr(0, 1 + MasterHeader().size()),
            "\r" + MasterHeader("September 30, 1988", "24:00:00"));
}

TEST(ListReport, DateAndTimeAreKeptPerListBetweenRuns) {
  ListWorld w;
  w.source.recs = {Rec(1, 'R', "A", "", "", 0, 'Y')};
  PRT_REORD();  // sets the reorder list's texts at 9:05:07
  w.clock.now = {1989, 3, 1, 14, 30, 0};
  w.source.recs = {Rec(1, 'R', "A", "", "", 0, 'N')};
  w.capture.ops.clear();
  PRT_REORD();  // nothing selected: the previous run's texts stay
  const std::string title = std::string(59, ' ') + "Print Recordings To Be Reordered";
  EXPECT_EQ(w.capture.bytes(),
            "\r" + Header(title, 130, "October 9, 1988", " 9:05:07") + "\r" + PageEnd(59, "  1"));

  // The master list has texts of its own, still blank.
  w.source.recs.clear();
  w.capture.ops.clear();
  PRT_ALL();
  EXPECT_EQ(w.capture.bytes(), "\r" + MasterHeader("", "") + "\r" + PageEnd(59, "  1"));
}

TEST(ListReport, ReorderListSelectsCapitalYOnlyWithTheFlagInColumn108) {
  ListWorld w;
  w.source.recs = {Rec(1, 'R', "A", "", "", 1, 'Y'), Rec(2, 'R', "B", "", "", 2, 'y'),
                   Rec(3, 'R', "C", "", "", 3, 'N'), Rec(4, 'R', "D", "", "", 4, ' '),
                   Rec(5, 'R', "E", "", "", 5, 'Y')};
  PRT_REORD();
  const std::string title = std::string(59, ' ') + "Print Recordings To Be Reordered";
  const std::string expected = "\r" + Header(title, 130, "October 9, 1988", " 9:05:07") + "\r" +
                               DetailLine("   1", 'R', "A", "", "", "   1", 'Y', 108) +
                               DetailLine("   5", 'R', "E", "", "", "   5", 'Y', 108) + "\r\r" +
                               PageEnd(57, "  1");
  EXPECT_EQ(w.capture.bytes(), expected);
}

TEST(ListReport, ABrokenOffListDoesNotStayPrinting) {
  ListWorld w;
  w.source.recs = {Rec(1, 'R', "A")};
  struct Quit {};
  SetPrinterErrorHandler(
      [](const platform::PrinterFault&) -> platform::PrinterAnswer { throw Quit{}; });
  platform::SetPrinterPortFactory([] {
    // Fails from the fourth output on, in the middle of the page.
    struct Failing : CapturePort {
      Failing() : CapturePort(&sink) {}
      Capture sink;
      int Write(const char* p, size_t n, size_t& done) override {
        if (sink.ops.size() >= 3) {
          done = 0;
          return EIO;
        }
        return CapturePort::Write(p, n, done);
      }
    };
    return std::make_unique<Failing>();
  });
  EXPECT_THROW(PRT_ALL(), Quit);
  EXPECT_FALSE(Report(ListKind::Master).printing());
  // The next list starts afresh with page 1.
  platform::SetPrinterPortFactory([&w] { return std::make_unique<CapturePort>(&w.capture); });
  PRT_ALL();
  EXPECT_EQ(w.capture.bytes().substr(0, 1 + MasterHeader().size()), "\r" + MasterHeader());
  EXPECT_EQ(PAGE_NUMBER, 1);
}

}  // namespace
}  // namespace vox::lists::testing

namespace vox::lists::testing {
namespace {

// Stored fields may hold any byte; a control byte (0x00-0x1F, 0x7F) prints as
// a blank, so the only control codes the printer gets are the list's own.
TEST(ListReport, ControlBytesInFieldsPrintAsBlanks) {
  std::string every;
  for (int b = 0; b < 0x20; ++b) every += static_cast<char>(b);
  every += '\x7F';
  ListWorld w;
  w.source.recs = {Rec(1, '\x1B', every.substr(0, 30), every.substr(30) + "x\x80\xE9",
                       "\x1B[2J\x07", 1990, '\x0C')};
  PRT_ALL();
  const std::string bytes = w.capture.bytes();
  EXPECT_NE(bytes.find(DetailLine("   1", ' ', "", "   x\x80\xE9", " [2J", "1990", ' ', 109)),
            std::string::npos);
  const std::string own = "\r\n\x0C\x0F\x12";
  for (unsigned char c : bytes) {
    if (c < 0x20 || c == 0x7F) {
      EXPECT_NE(own.find(static_cast<char>(c)), std::string::npos) << "byte " << int(c);
    }
  }
}

// A control byte in any single place of any stored text field: each record
// has one, in a place of its own, among plain letters.
std::vector<AlbBuffer> OneControlByteEach() {
  const std::string plain(30, 'a');
  const char controls[] = {'\x1B', '\x7F', '\x00', '\x1F'};
  std::vector<AlbBuffer> recs;
  for (int at = 0; at < 1 + 30 + 30 + 12 + 1; ++at) {
    AlbBuffer r = Rec(at, 'R', plain, plain, plain.substr(0, 12), 1990, 'Y');
    // The type, artist, recording name and order number lie end to end.
    char* field =
        at == 73 ? r.REORDER : reinterpret_cast<char*>(&r) + offsetof(AlbBuffer, REC_TYPE) + at;
    *field = controls[at % 4];
    recs.push_back(r);
  }
  return recs;
}

TEST(ListReport, AControlByteAnywhereInAFieldPrintsAsABlank) {
  ListWorld w;
  w.source.recs = OneControlByteEach();
  PRT_ALL();
  const std::string bytes = w.capture.bytes();
  const std::string plain(30, 'a');
  for (int at = 0; at < 74; ++at) {
    std::string text = "R" + plain + plain + plain.substr(0, 12) + "Y";  // the fields end to end
    text[static_cast<size_t>(at)] = ' ';
    std::string num(4, ' ');
    PutNumber(num.data(), 4, at);
    const std::string line = DetailLine(num, text[0], text.substr(1, 30), text.substr(31, 30),
                                        text.substr(61, 12), "1990", text[73], 109);
    EXPECT_NE(bytes.find(line), std::string::npos) << "control byte at " << at;
  }
}

// A printer that gathers the outputs into larger writes receives the same
// bytes as one that takes each output on its own.
TEST(ListReport, AGatheringPrinterGetsTheSameBytes) {
  std::vector<AlbBuffer> recs = OneControlByteEach();
  for (int i = 0; i < 100; ++i) recs.push_back(Rec(i * 331 - 16000, 'T', "Artist", "Name", "", i));
  std::string one_each, gathered;
  size_t writes_one_each = 0, writes_gathered = 0;
  for (size_t gather : {size_t{0}, size_t{700}}) {
    ListWorld w;
    w.source.recs = recs;
    w.capture.gather = gather;
    PRT_ALL();
    (gather ? gathered : one_each) = w.capture.bytes();
    (gather ? writes_gathered : writes_one_each) = w.capture.ops.size();
  }
  EXPECT_EQ(gathered, one_each);
  EXPECT_LT(writes_gathered * 5, writes_one_each);
}

}  // namespace
}  // namespace vox::lists::testing
