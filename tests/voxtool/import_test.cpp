// Import: bad input writes nothing, each row is checked, numbers follow the
// form's rule, duplicates are skipped, a dry run writes nothing.
#include <sys/stat.h>

#include "voxtool_fixture.h"

namespace vox::tool::test {
namespace {

const std::string kHeader = "number,type,artist,recording,order_number,year,reorder,notes\n";

// Every file of a folder with its content.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out[e.path().filename().string()] = ReadFile(e.path().string());
  return out;
}

// Adds nothing to VoxtoolTest; the tests use its dir_, work_, Import, ReadAll, Add and Control.
class ImportTest : public VoxtoolTest {};

TEST_F(ImportTest, BadInputIsRefusedWithItsLineAndWritesNothing) {
  // A row with no number field, so every row asks for a fresh recording number.
  const std::string row = ",R,Artist,Name,,0,N,\n";
  std::string million = kHeader;
  // Reserving the full size once keeps a million appends from copying the growing string over and
  // over.
  million.reserve(kHeader.size() + row.size() * 1000000);
  for (int i = 0; i < 1000000; ++i) million += row;
  struct Case {
    const char* what;
    std::string content;
    const char* message;
  };
  // Each case must be refused whole: exit status 2, its own message, and "nothing imported".
  const Case cases[] = {
      {"empty", "", "the file is empty"},
      {"byte order mark only", "\xEF\xBB\xBF", "the file is empty"},
      {"blank lines only", "\n\r\n\n", "the file is empty"},
      {"binary", kHeader + ",R,A,B,,0,N,\n" + std::string("\x7F" "ELF\x02\x01\x01\x00\x00\x00", 10), "line 3: a NUL byte"},
      {"not UTF-8", kHeader + ",R,A,B,,0,N,\n,R,Bj\xF6rk,B,,0,N,\n", "line 3: not UTF-8"},
      {"unknown header", "name;year\nAbbey Road;1969\n", "line 1: unknown header"},
      {"unknown column", "number,type,artist,recording,colour\n1,R,A,B,red\n", "unknown column \"colour\""},
      {"a column twice", "type,artist,recording,artist\nR,A,B,C\n", "column \"artist\" twice"},
      {"quote inside a field", kHeader + ",R,A,B,,0,N,\n,R,\"Ab\"c,B,,0,N,\n", "line 3: broken quoting"},
      {"quote in an unquoted field", kHeader + ",R,12\",B,,0,N,\n", "line 2: broken quoting"},
      {"quoted field not closed", kHeader + ",R,A,B,,0,N,\n,R,A,B,,0,N,\"notes\nmore\n", "line 3: a quoted field"},
      {"a million rows", million, "line 32769: more rows than a catalogue can hold"},
  };
  CreateCatalogue(dir_);
  Add(dir_, Rec(5, 'R', "Kept", "As it was"));
  const auto before = Snapshot(dir_);
  const std::string empty = work_ + "/empty";
  std::filesystem::create_directory(empty);
  for (const Case& c : cases) {
    // Every case runs twice: against a catalogue that holds a record, and against a folder with no
    // catalogue. A refusal must leave the first unchanged and create no file in the second.
    for (const std::string& dir : {dir_, empty}) {
      std::string report;
      EXPECT_EQ(Import(dir, c.content, {}, &report), 2) << c.what;
      EXPECT_NE(report.find(c.message), std::string::npos) << c.what << ": " << report;
      EXPECT_NE(report.find("nothing imported"), std::string::npos) << c.what << ": " << report;
    }
    // Checked only after both runs, so a write into dir_ by either run would show here.
    EXPECT_TRUE(Snapshot(dir_) == before) << c.what;
    EXPECT_TRUE(std::filesystem::is_empty(empty)) << c.what;
  }
  // Files that cannot be read at all.
  for (const std::string& path : {work_ + "/missing.csv", work_}) {
    // The input comes from o.file rather than from the content argument, which is left empty. The
    // two paths are one that does not exist and the work folder itself, which is a directory; both
    // must report "cannot " with status 2.
    ImportOptions o;
    o.file = path;
    std::string report;
    EXPECT_EQ(Import(dir_, "", o, &report), 2) << path;
    EXPECT_NE(report.find("cannot "), std::string::npos) << report;
  }
  // After both unreadable inputs, the catalogue must still hold exactly what it held before the
  // loop.
  EXPECT_TRUE(Snapshot(dir_) == before);
}

TEST_F(ImportTest, EachRowIsCheckedAndRefusedOrCutWithItsReason) {
  // One row per case. default_type 0 means no default type is given. added decides both the
  // expected exit status and the record count.
  struct Case {
    const char* row;  // after the header, on line 2
    bool strict;
    char default_type;
    const char* report;  // empty: added without a remark
    bool added;
  };
  const Case cases[] = {
      {",R,Artist,Name,ORD,1999,N,", false, 0, "", true},
      {",r,Artist,Name,ORD,1999,y,", false, 0, "", true},
      {",X,Artist,Name,,0,N,", false, 0, "line 2: refused: type \"X\" is not R, T, C or V", false},
      {",,Artist,Name,,0,N,", false, 'V', "", true},
      {",R,Artist,Name,,19x9,N,", false, 0, "line 2: refused: year \"19x9\"", false},
      {",R,Artist,Name,,40000,N,", false, 0, "line 2: refused: year \"40000\"", false},
      {",R,Artist,Name,,-40,N,", false, 0, "", true},  // the form's minus key makes such years
      {",R,Artist,Name,,-9999,N,", false, 0, "", true},
      {",R,Artist,Name,,-10000,N,", false, 0, "line 2: refused: year \"-10000\"", false},
      {",R,Artist,Name,,12345,N,", false, 0, "line 2: refused: year \"12345\" is not a year from -9999 to 9999",
       false},
      {",R,Artist,Name,,10000,N,", false, 0, "line 2: refused: year \"10000\"", false},
      {",R,Artist,Name,,9999,N,", false, 0, "", true},
      {",R,Artist,Name,,0,N,", false, 0, "", true},
      {",R,Artist,Name,,0,maybe,", false, 0, "line 2: refused: reorder \"maybe\"", false},
      {"0,R,Artist,Name,,0,N,", false, 0, "line 2: refused: recording number \"0\"", false},
      {"32768,R,Artist,Name,,0,N,", false, 0, "line 2: refused: recording number \"32768\"", false},
      {"seven,R,Artist,Name,,0,N,", false, 0, "line 2: refused: recording number \"seven\"", false},
      {",R,Tab\there,Name,,0,N,", false, 0, "line 2: refused: artist: control character U+0009", false},
      {",R,Artist,Name \xE2\x82\xAC,,0,N,", false, 0,
       "line 2: refused: recording: character U+20AC '\xE2\x82\xAC' has no form in code page 437", false},
      {",R,Artist,Name,,0,N,\"a\x01\"", false, 0, "line 2: refused: notes: control character U+0001", false},
      {",R,Artist,Name,,0,N,\"\xE2\x99\xAA line\"", false, 0, "", true},  // a picture, not a control
      {",R,Artist,Name that runs on past the thirty characters,,0,N,", false, 0,
       "line 2: cut: recording cut to 30 characters", true},
      {",R,Artist,Name that runs on past the thirty characters,,0,N,", true, 0,
       "line 2: refused: recording longer than 30 characters", false},
      {",R,Artist,Name,ORDER-NUMBER-13,0,N,", false, 0, "line 2: cut: order number cut to 12", true},
      {",R,Artist,Name,,0,N,\"1\n2\n3\n4\n5\"", false, 0, "line 2: cut: notes cut to 4 lines of 40", true},
      {",R,Artist,Name,,0,N,\"1\n2\n3\n4\n5\"", true, 0, "line 2: refused: notes longer than 4 lines", false},
      {",R,Artist,Name,,0,N", false, 0, "line 2: refused: 7 fields where the header has 8", false},
  };
  // Each row gets an empty folder of its own, so ReadAll counts only this case's record and no
  // earlier case can turn a row into a duplicate.
  for (const Case& c : cases) {
    const std::string dir = work_ + "/d";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    ImportOptions o;
    o.strict = c.strict;
    o.default_type = c.default_type;
    std::string report;
    ImportSummary sum;
    int rc = Import(dir, kHeader + c.row + "\n", o, &report, &sum);
    // A row that was cut still counts as added and gives status 0; only a refused row gives 1. For
    // example, the long recording name gives 0 and one record without strict, but 1 and none with
    // it.
    EXPECT_EQ(rc, c.added ? 0 : 1) << c.row << "\n" << report;
    EXPECT_EQ(sum.added, c.added ? 1 : 0) << c.row;
    EXPECT_EQ(ReadAll(dir).size(), c.added ? 1u : 0u) << c.row;
    // An empty expected report means the report must contain no "line " text at all: the row went
    // in without any remark.
    if (*c.report) {
      EXPECT_NE(report.find(c.report), std::string::npos) << c.row << "\n" << report;
    } else {
      EXPECT_EQ(report.find("line "), std::string::npos) << c.row << "\n" << report;
    }
  }
}

TEST_F(ImportTest, LongNotesLinesAreWordWrappedAndAWordLongerThanALineIsBroken) {
  ImportOptions o;
  const std::string words = "the quick brown fox jumps over the lazy dog and keeps on running";
  // The notes are a 64-character sentence and a 46-character word, with no options set, so the
  // wrapping is not the strict kind that refuses.
  ASSERT_EQ(Import(dir_, kHeader + ",R,A,B,,0,N,\"" + words + "\nx" + std::string(45, 'y') + "\"\n", o), 0);
  // Notes are stored as 4 lines of 40 characters, padded with spaces. "the quick ... lazy " fills
  // exactly 40. "dog and keeps on running" is 24 characters plus 16 spaces. The word "x" plus 45
  // y's is broken after 40 characters, and its last 6 y's start the fourth line. That makes 160
  // characters in all.
  EXPECT_EQ(ReadAll(dir_).begin()->second.notes, "the quick brown fox jumps over the lazy "
                                                 "dog and keeps on running                "
                                                 "x" + std::string(39, 'y') +
                                                 "yyyyyy                                  ");
}

TEST_F(ImportTest, NumbersAreKeptWhenFreeAndOtherwiseTakenAsTheFormTakesThem) {
  CreateCatalogue(dir_);
  Add(dir_, Rec(5, 'R', "Stored", "Five"));
  const std::string rows = kHeader +
                           ",R,First,Without a number,,0,N,\n"   // line 2: above the highest kept
                           "5,R,Second,Gives a taken one,,0,N,\n"  // line 3: taken by the stored 5
                           "100,R,Third,Gives a free one,,0,N,\n"  // line 4: kept
                           "100,R,Fourth,Gives it again,,0,N,\n"   // line 5: the first row kept it
                           "7,R,Fifth,Below the control value,,0,N,\n";  // line 6: kept, free
  std::string report;
  ASSERT_EQ(Import(dir_, rows, {}, &report), 0) << report;
  std::map<std::string, int16_t> number_of;
  for (const auto& [n, s] : ReadAll(dir_)) number_of[s.artist] = n;
  const std::map<std::string, int16_t> want = {{"Stored", 5},   {"First", 101}, {"Second", 102},
                                               {"Third", 100},  {"Fourth", 103}, {"Fifth", 7}};
  EXPECT_EQ(number_of, want);
  EXPECT_NE(report.find("line 3: recording number 5 is taken: stored as 102"), std::string::npos) << report;
  EXPECT_NE(report.find("line 5: recording number 100 is taken: stored as 103"), std::string::npos) << report;
  // The control value ends at the highest number given out, 103, not at the 7 from the file.
  EXPECT_EQ(Control(dir_), 103);
}

TEST_F(ImportTest, NumbersRunOutAtTheHighestAndTheRestIsRefused) {
  CreateCatalogue(dir_);
  Add(dir_, Rec(32765, 'R', "Near", "The end"));
  std::string rows = kHeader;
  for (int i = 0; i < 4; ++i) rows += ",R,Row " + std::to_string(i) + ",Name,,0,N,\n";
  std::string report;
  ImportSummary sum;
  EXPECT_EQ(Import(dir_, rows, {}, &report, &sum), 1);
  EXPECT_EQ(sum.added, 2);
  EXPECT_EQ(sum.refused, 2);
  EXPECT_NE(report.find("line 4: refused: no recording number left"), std::string::npos) << report;
  EXPECT_EQ(ReadAll(dir_).rbegin()->first, 32767);
  EXPECT_EQ(Control(dir_), 32767);
}

TEST_F(ImportTest, TheSameRecordingIsSkippedUnlessDuplicatesAreAllowed) {
  CreateCatalogue(dir_);
  Add(dir_, Rec(1, 'R', "The Beatles", "Abbey Road"));
  const std::string rows = kHeader +
                           ",R,THE BEATLES,Abbey Road,,0,N,\n"  // same: the artist is folded
                           ",T,The Beatles,Abbey Road,,0,N,\n"  // another type
                           ",R,The Beatles,Abbey road,,0,N,\n"  // another name
                           ",R,Someone,Else,CAT 1,0,N,\n"
                           ",R,SOMEONE,Else,CAT 1,1999,N,\"other notes\"\n"  // repeats line 5
                           ",R,Someone,Else,CAT 2,0,N,\n"    // another pressing: goes in
                           ",T,Someone,Else,CAT 1,0,N,\n";   // another type: goes in
  std::string report;
  ImportSummary sum;
  EXPECT_EQ(Import(dir_, rows, {}, &report, &sum), 0);
  EXPECT_EQ(sum.skipped, 2);
  EXPECT_EQ(sum.added, 5);
  EXPECT_NE(report.find("line 2: skipped: already stored as recording 1"), std::string::npos) << report;
  EXPECT_NE(report.find("line 6: skipped: repeats line 5"), std::string::npos) << report;
  // The same file again: every row is stored now.
  EXPECT_EQ(Import(dir_, rows, {}, &report, &sum), 0);
  // The same sum is passed again. Expecting 0 added here holds only if Import fills the summary
  // afresh on each call rather than adding to it.
  EXPECT_EQ(sum.added, 0);
  EXPECT_EQ(sum.skipped, 7);
  ImportOptions o;
  o.allow_duplicates = true;
  EXPECT_EQ(Import(dir_, rows, o, &report, &sum), 0);
  EXPECT_EQ(sum.added, 7);
  // 1 record added by hand, 5 from the first import, and 7 from the import that allows duplicates.
  EXPECT_EQ(ReadAll(dir_).size(), 13u);
}

// Names from other languages: letters that code page 437 lacks are stored as
// their nearest letters and the row is reported with what the file said; a
// character with no such form refuses the row and is named.
TEST_F(ImportTest, NamesAreFoldedToTheirNearestLettersOrRefusedNamingTheCharacter) {
  struct Case {
    const char* artist;
    const char* name;
    // Stored fields are compared as code page 437 bytes, while the report text is matched in the
    // file's own UTF-8.
    const char* stored_artist;  // code page 437; null: the row is refused
    const char* stored_name;
    const char* report;         // what the row's report line holds
  };
  const Case cases[] = {
      {"Sigur R\xC3\xB3s", "\xC3\x81g\xC3\xA6tis Byrjun", "Sigur R\xA2s", "Ag\x91tis Byrjun",
       "folded: recording \"\xC3\x81g\xC3\xA6tis Byrjun\" as \"Ag\xC3\xA6tis Byrjun\""},
      {"R\xC3\xB8yksopp", "Melody A.M.", "Royksopp", "Melody A.M.",
       "folded: artist \"R\xC3\xB8yksopp\" as \"Royksopp\""},
      {"Anton\xC3\xADn Dvo\xC5\x99\xC3\xA1k", "Symphony No. 9", "Anton\xA1n Dvor\xA0k", "Symphony No. 9",
       "folded: artist \"Anton\xC3\xADn Dvo\xC5\x99\xC3\xA1k\" as \"Anton\xC3\xADn Dvor\xC3\xA1k\""},
      {"T\xC5\x8Dru Takemitsu", "November Steps", "Toru Takemitsu", "November Steps",
       "folded: artist \"T\xC5\x8Dru Takemitsu\" as \"Toru Takemitsu\""},
      {"Lech Wa\xC5\x82\xC4\x99sa", "\xE2\x80\x9CSolidarno\xC5\x9B\xC4\x87\xE2\x80\x9D \xE2\x80\x93 Live",
       "Lech Walesa", "\"Solidarnosc\" - Live", "folded: artist \"Lech Wa"},
      {"\xE5\x9D\x82\xE6\x9C\xAC\xE9\xBE\x8D\xE4\xB8\x80", "Merry Christmas", nullptr, nullptr,
       "refused: artist: character U+5742 '\xE5\x9D\x82' has no form in code page 437"},
      {"Ryuichi Sakamoto", "\xD0\x9B\xD0\xB5\xD1\x82\xD0\xBE", nullptr, nullptr,
       "refused: recording: character U+041B '\xD0\x9B' has no form in code page 437"},
  };
  for (const Case& c : cases) {
    const std::string dir = work_ + "/d";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    std::string report;
    const int rc = Import(dir, kHeader + "," + "R," + c.artist + "," + c.name + ",,0,N,\n", {}, &report);
    // The report line is checked before the outcome is known, so a refused row must name its
    // character and a folded row must quote both the old and the new text.
    EXPECT_NE(report.find(std::string("line 2: ") + c.report), std::string::npos) << c.artist << "\n" << report;
    const auto stored = ReadAll(dir);
    // A refused row gives status 1 and leaves the fresh folder with no record.
    if (!c.stored_artist) {
      EXPECT_EQ(rc, 1) << c.artist;
      EXPECT_TRUE(stored.empty()) << c.artist;
      continue;
    }
    EXPECT_EQ(rc, 0) << c.artist << "\n" << report;
    ASSERT_EQ(stored.size(), 1u) << c.artist;
    EXPECT_EQ(stored.begin()->second.artist, c.stored_artist);
    EXPECT_EQ(stored.begin()->second.name, c.stored_name);
  }
  // A row the file gives in code page 437's own letters is not reported.
  std::string report;
  EXPECT_EQ(Import(dir_, kHeader + ",R,Bj\xC3\xB6rk,Homog\xC3\xA9nic,,0,N,\n", {}, &report), 0);
  EXPECT_EQ(report.find("line 2"), std::string::npos) << report;
}

TEST_F(ImportTest, DryRunChecksEverythingWritesNothingAndReportsTheSame) {
  CreateCatalogue(dir_);
  Add(dir_, Rec(1, 'R', "The Beatles", "Abbey Road"));
  const std::string rows = kHeader +
                           ",R,The Beatles,Abbey Road,,0,N,\n"
                           ",X,Bad,Type,,0,N,\n"
                           ",R,Long,Name that runs on past the thirty characters,,0,N,\n"
                           "1,R,New,One,,0,N,\n";
  const auto before = Snapshot(dir_);
  ImportOptions dry;
  dry.dry_run = true;
  std::string dry_report, report;
  ImportSummary dry_sum, sum;
  EXPECT_EQ(Import(dir_, rows, dry, &dry_report, &dry_sum), 1);
  EXPECT_TRUE(Snapshot(dir_) == before);
  const std::string fresh = work_ + "/fresh";
  std::filesystem::create_directory(fresh);
  // The report and summary may both be null. Even on a folder with no catalogue, the dry run must
  // create nothing.
  EXPECT_EQ(Import(fresh, rows, dry, nullptr, nullptr), 1);
  EXPECT_TRUE(std::filesystem::is_empty(fresh));

  EXPECT_EQ(Import(dir_, rows, {}, &report, &sum), 1);
  // Reports are compared up to their last closing summary ("dry run" in one, "read " in the
  // other), so every per-line remark must be the same in both.
  EXPECT_EQ(dry_report.substr(0, dry_report.rfind("dry run")), report.substr(0, report.rfind("read ")));
  EXPECT_EQ(dry_sum.added, sum.added);
  EXPECT_EQ(dry_sum.skipped, 1);
  EXPECT_EQ(dry_sum.cut, 1);
  EXPECT_EQ(dry_sum.refused, 1);
  EXPECT_EQ(sum.added, 2);
}

}  // namespace
}  // namespace vox::tool::test
