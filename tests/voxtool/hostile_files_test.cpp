// Files made to hurt: an export that a spreadsheet would run as formulas,
// values that would drive the terminal through the import report, fields and
// rows that would make the parser's memory grow without end, and 64 MB inputs
// run under a 64 MB address-space limit.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "voxtool_fixture.h"

namespace vox::tool::test {
namespace {

const std::string kVoxtool = std::string(VOX_BINARY_DIR) + "/voxtool";
const std::string kHeader = "number,type,artist,recording,order_number,year,reorder,notes\r\n";

class HostileFilesTest : public VoxtoolTest {};

TEST_F(HostileFilesTest, ExportedTextsCannotBeTakenForFormulasAndComeBackExactly) {
  CreateCatalogue(dir_);
  const struct {
    std::string stored;  // artist as stored
    std::string cell;    // as the export writes it
  } cases[] = {
      {"=1+2", "'=1+2"},
      {"+44 20 7946", "'+44 20 7946"},
      {"-5 dB", "'-5 dB"},
      {"@home", "'@home"},
      {"'Til Tuesday", "'Til Tuesday"},      // an apostrophe before a letter is the name's own
      {"'=formula", "''=formula"},  // one already there before a mark stays
      {"''+two", "'''+two"},
      {"'", "'"},
      {"A=B", "A=B"},  // only the first character makes a formula
  };
  int16_t n = 0;
  for (const auto& c : cases) Add(dir_, Rec(++n, 'R', c.stored, c.stored, c.stored, 1990, 'N', c.stored));
  const std::string csv = Export(dir_);
  n = 0;
  for (const auto& c : cases) {
    std::string cell;
    AppendCsvField(cell, c.cell);
    const std::string row = std::to_string(++n) + ",R," + cell + "," + cell + "," + cell + ",1990,N," + cell;
    EXPECT_NE(csv.find("\r\n" + row + "\r\n"), std::string::npos) << c.stored << "\n" << csv;
  }
  // Numbers stay numbers: a negative year is no formula.
  Add(dir_, Rec(20, 'R', "Artist", "Name", "", -5, 'N', ""));
  EXPECT_NE(Export(dir_).find("\r\n20,R,Artist,Name,,-5,N,\r\n"), std::string::npos);

  const std::string copy = work_ + "/copy";
  std::filesystem::create_directory(copy);
  std::string report;
  ASSERT_EQ(Import(copy, Export(dir_), {}, &report), 0) << report;
  EXPECT_EQ(ReadAll(copy), ReadAll(dir_));
  EXPECT_EQ(Export(copy), Export(dir_));
}

TEST_F(HostileFilesTest, OnlyOurOwnExportHasItsMarkTakenOff) {
  // A Discogs name that begins with an apostrophe keeps it, whatever follows.
  const std::string discogs =
      "Catalog#,Artist,Title,Label,Format,Rating,Released,release_id,CollectionFolder,Date Added,"
      "Collection Media Condition,Collection Sleeve Condition,Collection Notes\n"
      "MCA-5977,'Til Tuesday,Voices Carry,Epic,\"LP, Album\",,1985,1,Uncategorized,2020-01-01,,,\n"
      "X-1,'=Quote,'+Plus,Epic,\"LP, Album\",,1985,2,Uncategorized,2020-01-01,,,\n";
  std::string report;
  ASSERT_EQ(Import(dir_, discogs, {}, &report), 0) << report;
  auto all = ReadAll(dir_);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].artist, "'Til Tuesday");
  EXPECT_EQ(all[2].artist, "'=Quote");
  EXPECT_EQ(all[2].name, "'+Plus");
  // Our own header: the mark comes off, and only where the export puts one.
  const std::string own = work_ + "/own";
  std::filesystem::create_directory(own);
  ASSERT_EQ(Import(own, kHeader + "1,R,'=Quote,'Til,'-1,1990,N,'@x\r\n", {}, &report), 0) << report;
  all = ReadAll(own);
  EXPECT_EQ(all[1].artist, "=Quote");
  EXPECT_EQ(all[1].name, "'Til");
  EXPECT_EQ(all[1].order, "-1");
  EXPECT_EQ(Trim(all[1].notes.data(), 160), "@x");
}

TEST_F(HostileFilesTest, TheReportQuotesAShortPrintablePartOfAValue) {
  const std::string escape = "\x1B]0;owned\x07\x1B[2J\xC2\x9B" "31m";  // a title, a clear, a C1 CSI
  const std::string long_value(60000, 'y');
  std::string report;
  const std::string csv = "type,artist,recording,year\n"
                          "R" + escape + ",A,B,\n"                // a refused type
                          "R,A,B," + long_value + "\n"            // a refused year
                          "R,A,\xE2\x80\xAE" "evil,1990\n"     // a right-to-left override
                          "R,A,\xE4\xB8\xAD,1990\n"            // a character the screen lacks
                          "X" + std::string(100, '\x01') + ",A,B,\n";
  EXPECT_EQ(Import(dir_, csv, {}, &report), 1);
  for (unsigned char ch : report) EXPECT_TRUE(ch >= 0x20 || ch == '\n') << int(ch) << "\n" << report;
  EXPECT_EQ(report.find("\xC2\x9B"), std::string::npos) << report;  // nor a C1 control as UTF-8
  EXPECT_EQ(report.find("\xE2\x80\xAE"), std::string::npos) << report;
  const std::string ones = [] {
    std::string s;
    for (int i = 0; i < 59; ++i) s += "\\x01";
    return s;
  }();
  for (const std::string& line : std::vector<std::string>{
           "line 2: refused: type \"R\\x1B]0;owned\\x07\\x1B[2J\\x9B31m\" is not R, T, C or V\n",
           // A long value: its first 60 characters and its length.
           "line 3: refused: year \"" + std::string(60, 'y') + "\"... (60000 bytes) is not",
           "line 4: refused: recording: character U+202E '\\u202E' has no form in code page 437\n",
           "line 5: refused: recording: character U+4E2D '\xE4\xB8\xAD' has no form in code page 437\n",
           "line 6: refused: type \"X" + ones + "\"... (101 bytes) is not",
       })
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  size_t longest = 0;
  for (size_t at = 0, nl; (nl = report.find('\n', at)) != std::string::npos; at = nl + 1)
    longest = std::max(longest, nl - at);
  EXPECT_LT(longest, 400u) << report;
}

TEST_F(HostileFilesTest, AFieldOrRowOverTheLimitsRefusesTheFileWithItsLine) {
  const std::string head = "type,artist,recording,notes\n";
  const struct {
    const char* what;
    std::string csv;
    const char* says;  // nullptr: read, and the long notes cut
  } cases[] = {
      {"notes of 64 KiB", head + "R,A,B," + std::string(kMaxCsvField, 'n') + "\n", nullptr},
      {"a quoted field of 64 KiB", head + "R,A,B,\"" + std::string(kMaxCsvField, 'n') + "\"\n", nullptr},
      {"a field of 64 KiB and a byte", head + "R,A,B,\n" + "R,A,B," + std::string(kMaxCsvField + 1, 'n') + "\n",
       "line 3: a field longer than 65536 bytes"},
      {"a quoted field over lines",
       head + "R,A,B,\"" + [] {
         std::string s;
         while (s.size() <= kMaxCsvField) s += "a line\n";
         return s;
       }() + "\"\n",
       "a field longer than 65536 bytes"},
      {"a line of commas", head + "R,A,B,\n" + std::string(8 << 20, ',') + "\n",
       "line 3: a row of more than 1000 fields"},
      {"a row of 17 fields of 64 KiB",
       "Catalog#,Artist,Title,Format,Released,f,g,h,i,j,k,l,m,n,o,p,q\n" + [] {
         std::string s;
         for (int i = 0; i < 17; ++i) s += (i ? "," : "") + std::string(kMaxCsvField - 10, 'v');
         return s;
       }() + "\n",
       "line 2: a row of more than 1000 fields or 1048576 bytes"},
  };
  for (const auto& c : cases) {
    std::string report;
    ImportSummary sum;
    ImportOptions o;
    o.allow_duplicates = true;
    const int rc = Import(dir_, c.csv, o, &report, &sum);
    if (!c.says) {
      EXPECT_EQ(rc, 0) << c.what << ": " << report;
      EXPECT_EQ(sum.cut, 1) << c.what;
    } else {
      EXPECT_EQ(rc, 2) << c.what;
      EXPECT_NE(report.find(c.says), std::string::npos) << c.what << ": " << report;
      EXPECT_EQ(sum.added, 0) << c.what;
    }
  }
}

// Runs voxtool with argv under a 64 MB limit of its data (heap and private
// writable mappings; the shared libraries' read-only pages, such as ICU's
// 30 MB of Unicode tables, are not the program's memory), standard input
// from in (or /dev/null) and its output to out; returns the exit status (-1
// when killed) and the peak resident size in KiB.
std::pair<int, long> RunLimited(std::vector<std::string> args, const std::string& in, const std::string& out) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    struct rlimit lim {64L << 20, 64L << 20};
    ::setrlimit(RLIMIT_DATA, &lim);
    const int i = ::open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(i, 0);
    ::dup2(o, 1);
    ::dup2(o, 2);
    std::vector<char*> argv{const_cast<char*>(kVoxtool.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(kVoxtool.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ru.ru_maxrss};
}

class MemoryLimitTest : public VoxtoolTest {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves far more address space than the limit";
#endif
  }
  // Writes `unit` repeated to 64 MB (and a tail) into work_/name.
  std::string Write64(const std::string& name, const std::string& head, const std::string& unit,
                      const std::string& tail = "") {
    const std::string path = work_ + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(head.data(), 1, head.size(), f);
    std::string block;
    while (block.size() < (1u << 20)) block += unit;
    for (size_t n = head.size(); n < (64u << 20); n += block.size()) std::fwrite(block.data(), 1, block.size(), f);
    std::fwrite(tail.data(), 1, tail.size(), f);
    std::fclose(f);
    return path;
  }
  std::string Said() { return ReadFile(work_ + "/said"); }
};

TEST_F(MemoryLimitTest, A64MegabyteImportRunsIn64Megabytes) {
  // The most rows a catalogue takes, each some 2 KB of notes that are cut.
  std::string rows = "number,type,artist,recording,order_number,year,reorder,notes\n";
  const std::string notes = "\"" + std::string(2030, 'n') + "\"";
  for (int i = 1; i <= 32767; ++i)
    rows += std::to_string(i) + ",R,Artist " + std::to_string(i % 300) + ",Name " + std::to_string(i) + ",,1990,N," +
            notes + "\n";
  ASSERT_GE(rows.size(), 64u << 20);
  WriteFile(work_ + "/rows.csv", rows);
  rows.clear();
  rows.shrink_to_fit();
  const std::string commas = Write64("commas.csv", "type,artist,recording\nR,A,B\n", ",", "\n");
  const std::string quoted = Write64("quoted.csv", "type,artist,recording\nR,A,\"", "long ", "\"\n");
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {"rows", {"-C", dir_, "import", work_ + "/rows.csv"}, 0, "read 32767, added 32767, cut 32767"},
      {"one line of commas", {"-C", dir_, "import", commas}, 2, "line 3: a row of more than"},
      {"one quoted field", {"-C", dir_, "import", quoted}, 2, "line 2: a field longer than"},
  };
  for (const auto& c : cases) {
    auto [status, peak] = RunLimited(c.args, "", work_ + "/said");
    EXPECT_EQ(status, c.status) << c.what << ": " << Said();
    EXPECT_NE(Said().find(c.says), std::string::npos) << c.what << ": " << Said();
    EXPECT_LE(peak, 64L << 10) << c.what;
  }
  EXPECT_EQ(ReadAll(dir_).size(), 32767u);
}

TEST_F(MemoryLimitTest, A64MegabytePrinterStreamBecomesAPdfIn64Megabytes) {
  const struct {
    const char* what;
    std::string stream;
    int status;
    const char* says;
  } cases[] = {
      // The same character over and over in one place: inked once.
      {"A and carriage return", Write64("a.prn", "", "A\r"), 0, ""},
      {"form feeds alone", Write64("ff.prn", "", "\f"), 1, "more than 20000 pages"},
      {"line feeds alone", Write64("lf.prn", "", "\n"), 1, "more than 20000 pages"},
      // Every character struck over every place of a line, line after line.
      {"characters struck over", Write64("x.prn", "\x0F", [] {
         std::string s;
         for (int b = 0x20; b < 0x7F; ++b) s += std::string(132, char(b)) + "\r";
         return s + "\n";
       }()),
       1, "a sheet with more than 34848 characters"},
  };
  for (const auto& c : cases) {
    const std::string pdf = work_ + "/out.pdf";
    auto [status, peak] = RunLimited({"pdf", c.stream, "-o", pdf}, "", work_ + "/said");
    EXPECT_EQ(status, c.status) << c.what << ": " << Said();
    EXPECT_NE(Said().find(c.says), std::string::npos) << c.what << ": " << Said();
    EXPECT_EQ(std::filesystem::exists(pdf), c.status == 0) << c.what;
    EXPECT_LE(peak, 64L << 10) << c.what;
    std::filesystem::remove(pdf);
  }
  // Standard input, too.
  auto [status, peak] = RunLimited({"pdf", "-o", work_ + "/in.pdf"}, work_ + "/a.prn", work_ + "/said");
  EXPECT_EQ(status, 0) << Said();
  EXPECT_LE(peak, 64L << 10);
}

}  // namespace
}  // namespace vox::tool::test
