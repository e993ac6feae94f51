// A Discogs collection export: formats to recording types, artists without
// their disambiguation number, label and notes into the notes block.
#include "tools/voxtool/discogs.h"
#include "voxtool_fixture.h"

namespace vox::tool::test {
namespace {

// Each Format string goes through TypeOfFormat and gets a type letter or 0. The cases show
// quantity prefixes, descriptor words, letter case and a container before '+' leaving the result
// unchanged, while files, a lone All Media and strings naming no medium are refused.
TEST(DiscogsFormat, TheFirstTokenThatNamesAMediumDecides) {
  struct Case {
    const char* format;
    char type;  // 0: refused
  };
  const Case cases[] = {
      {"2xLP, Album, RE", 'R'},
      {"Vinyl, 12\", 33 \xE2\x85\x93 RPM", 'R'},
      {"7\", Single, 45 RPM", 'R'},
      {"10\", Shellac", 'R'},
      {"Flexi-disc, 7\"", 'R'},
      {"Lathe Cut", 'R'},
      {"Acetate, 12\"", 'R'},
      {"Cass, Album", 'T'},
      {"Cassette, Album, Dolby", 'T'},
      {"Microcassette", 'T'},
      {"8-Track Cartridge, Album", 'T'},
      {"Reel-To-Reel, 7 \xC2\xBD ips", 'T'},
      {"CD, Album", 'C'},
      {"3xCDr, Comp", 'C'},
      {"SACD, Hybrid, Multichannel", 'C'},
      {"HDCD, Album", 'C'},
      {"Minidisc, Album", 'C'},
      {"VHS, PAL", 'V'},
      {"Betamax", 'V'},
      {"DVD, DVD-Video, NTSC", 'V'},
      {"DVD-V", 'V'},
      {"DVDr", 'V'},
      {"Blu-ray, Album", 'V'},
      {"Laserdisc, 12\", NTSC", 'V'},
      {"VCD", 'V'},
      {"Box Set, Comp, Limited Edition + 4xCD, Album", 'C'},
      {"All Media, Album + Vinyl, LP", 'R'},
      {"cd, album", 'C'},
      {"File, FLAC, Album", 0},
      {"All Media, Album", 0},
      {"Album, Single", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_EQ(TypeOfFormat(c.format, &reason), c.type) << c.format;
    // The reason doubles as the refusal signal: empty for a mapped format, filled for a refused
    // one, so an accepted case that still writes a reason fails.
    EXPECT_EQ(reason.empty(), c.type != 0) << c.format << ": " << reason;
  }
  std::string reason;
  // A refusal's reason must name the offending token, here File.
  TypeOfFormat("File, MP3", &reason);
  EXPECT_NE(reason.find("File"), std::string::npos) << reason;
}

// The README's table of Format tokens is the mapping: every token in it maps
// as it says, and every medium the import knows is in it.
TEST(DiscogsFormat, TheReadmeTableIsTheWholeMapping) {
  const std::string readme = ReadFile(std::string(VOX_SOURCE_DIR) + "/README.md");
  // The table is found by its exact header text; a reworded header stops the test here instead of
  // checking an empty table.
  const size_t head = readme.find("| Type | Format tokens |");
  ASSERT_NE(head, std::string::npos);
  std::map<std::string, char> table;  // token -> R, T, C, V; 0 refused; '-' passed over
  std::istringstream lines(readme.substr(head));
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);  // |---|---|
  // Rows are read until the first line not starting with "| ", which ends the Markdown table.
  while (std::getline(lines, line) && line.starts_with("| ")) {
    const size_t bar = line.find(" | ");
    const std::string kind = line.substr(2, bar - 2);
    // The first cell sets the type: "refused" gives 0, "passed over" gives '-', anything else its
    // first letter, so "| R | `LP`, `Vinyl` |" gives R to both tokens.
    const char type = kind == "refused" ? 0 : kind == "passed over" ? '-' : kind[0];
    std::string tokens = line.substr(bar + 3);
    // Each backtick pair encloses one token; moving at to the closing mark makes the next search
    // start after it, so a closing mark is never read as an opening one.
    for (size_t at = tokens.find('`'); at != std::string::npos; at = tokens.find('`', at + 1)) {
      const size_t end = tokens.find('`', at + 1);
      ASSERT_NE(end, std::string::npos) << line;
      // emplace returns false for a token already present, which catches a token listed under two
      // types.
      EXPECT_TRUE(table.emplace(tokens.substr(at + 1, end - at - 1), type).second) << "twice: " << line;
      at = end;
    }
  }
  // A lower bound on the count guards against a parse that finds only a few rows.
  ASSERT_GT(table.size(), 50u);
  std::map<std::string, char> known;
  for (const DiscogsMedium& m : DiscogsMedia()) known.emplace(std::string(m.token), m.type);
  for (const auto& [token, type] : table) {
    std::string reason;
    if (type == '-') {  // a container: the medium after it decides
      // The container comes before a cassette part, so T is expected whatever the container is,
      // and the import must not list it as a medium.
      EXPECT_EQ(TypeOfFormat(token + ", Comp + 2xCass, Album", &reason), 'T') << token;
      EXPECT_EQ(known.count(token), 0u) << token;
      continue;
    }
    EXPECT_EQ(known.count(token), 1u) << token << " is in the README but not known to the import";
    // Each token is tried with a quantity prefix and a descriptor, e.g. "2xCD, Album" for CD, so
    // prefix stripping is exercised for every row.
    EXPECT_EQ(TypeOfFormat("2x" + token + ", Album", &reason), type) << token << ": " << reason;
    if (type == 0) {
      EXPECT_NE(reason.find("\"" + token + "\" is not"), std::string::npos) << reason;
    }
  }
  // The reverse direction: any medium the import knows but the README omits fails here.
  for (const auto& [token, type] : known) EXPECT_EQ(table.count(token), 1u) << token << " is missing from the README";
  // The tape media a collector meets.
  for (const char* tape : {"DAT", "8-Trk", "4-Trk", "Reel", "Microcassette", "Cass"}) {
    std::string reason;
    EXPECT_EQ(TypeOfFormat(std::string(tape) + ", Album", &reason), 'T') << tape << ": " << reason;
  }
}

// A parenthesised number is dropped at the end of a name or before a comma, " & " or " Feat.";
// "(17a)" holds a letter and "(1983)" is followed by ordinary words, so both stay.
TEST(DiscogsArtist, TheDisambiguationNumberIsDropped) {
  const std::pair<const char*, const char*> cases[] = {
      {"Prince (2)", "Prince"},
      {"Nena (3), Kim Wilde (12)", "Nena, Kim Wilde"},
      {"Eric B. (2) & Rakim", "Eric B. & Rakim"},
      {"The The", "The The"},
      {"Sigur R\xC3\xB3s (2)", "Sigur R\xC3\xB3s"},
      {"Boney M. (2) Feat. Someone (4)", "Boney M. Feat. Someone"},
      {"Area (17a)", "Area (17a)"},
      {"Ensemble (1983) Live", "Ensemble (1983) Live"},
      {"Blink (182)", "Blink"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(StripDisambiguation(in), out) << in;
}

class DiscogsImportTest : public VoxtoolTest {};

// Columns in an order of their own, an unknown column, a byte order mark and
// CRLF line ends, as a spreadsheet may leave them.
const char kExport[] =
    "\xEF\xBB\xBF"
    "Artist,Title,Catalog#,Label,Format,Rating,Released,release_id,CollectionFolder,Date Added,"
    "Collection Media Condition,Collection Sleeve Condition,Custom Field,Collection Notes\r\n"
    "The Beatles,Abbey Road,PCS 7088,Apple Records,\"2xLP, Album, RE\",5,1969,123,Uncategorized,"
    "2020-01-01 10:00:00,Near Mint (NM or M-),Very Good Plus (VG+),x,\"Bought at a car boot sale in 1994, "
    "sleeve a little worn at the top seam.\"\r\n"
    "Prince (2),Purple Rain,925110-4,Warner Bros. Records,\"Cass, Album\",,1984-06-25,2,,,,,,\r\n"
    "Nena (3),99 Luftballons,A 3669,Epic,\"7\"\", Single\",,1983,3,,,,,,\r\n"
    "Various,A title that is far longer than thirty characters,CAT-0000000001234,Label,\"CD, Comp\",,2001,4,,,,,,\r\n"
    "Some Band,Live Tape,,Label,\"File, FLAC, Album\",,2010,5,,,,,,\r\n"
    "Box People,The Box,BOX1,Label,\"Box Set, Comp, Limited Edition + 4xCD, Album\",,1999,6,,,,,,\r\n"
    "Movie Maker,The Film,V1,,\"VHS, PAL\",,,7,,,,,,\r\n"
    "Odd One,Thing,U1,Label,\"All Media, Album\",,2000,8,,,,,,\r\n"
    "Sigur R\xC3\xB3s (2),Ag\xC3\xA6tis Byrjun,FAT 1,Fat Cat,\"Reel-To-Reel, 7 \xC2\xBD ips\",,1999,9,,,,,,"
    "\"line one\nline two\"\r\n";

TEST_F(DiscogsImportTest, RowsMapToRecordingsAndUnknownFormatsAreRefused) {
  std::string report;
  ImportSummary sum;
  // Status 1 is expected because rows were refused; with none refused the default-type test
  // expects 0. read is added plus refused, 9 = 7 + 2.
  EXPECT_EQ(Import(dir_, kExport, {}, &report, &sum), 1) << report;
  EXPECT_EQ(sum.read, 9);
  EXPECT_EQ(sum.added, 7);
  EXPECT_EQ(sum.refused, 2);
  EXPECT_EQ(sum.cut, 1);
  EXPECT_NE(report.find("line 6: refused: format \"File, FLAC, Album\""), std::string::npos) << report;
  EXPECT_NE(report.find("line 9: refused: format \"All Media, Album\""), std::string::npos) << report;
  // The Various row overflows two fields, a title over 30 characters and a 17-character order
  // number cut to 12, yet counts once in cut.
  EXPECT_NE(report.find("line 5: cut: recording cut to 30 characters, order number cut to 12"),
            std::string::npos)
      << report;

  struct Want {
    int16_t number;
    char type;
    const char* artist;
    const char* name;
    const char* order;
    int16_t year;
  };
  // Numbers run 1 to 7 over the accepted rows in file order, with no gaps for refused rows; a full
  // date such as 1984-06-25 gives 1984, and an empty Released gives 0.
  const Want want[] = {
      {1, 'R', "The Beatles", "Abbey Road", "PCS 7088", 1969},
      {2, 'T', "Prince", "Purple Rain", "925110-4", 1984},
      {3, 'R', "Nena", "99 Luftballons", "A 3669", 1983},
      {4, 'C', "Various", "A title that is far longer tha", "CAT-00000000", 2001},
      {5, 'C', "Box People", "The Box", "BOX1", 1999},
      {6, 'V', "Movie Maker", "The Film", "V1", 0},
      {7, 'T', "Sigur R\xA2s", "Ag\x91tis Byrjun", "FAT 1", 1999},
  };
  auto stored = ReadAll(dir_);
  ASSERT_EQ(stored.size(), std::size(want));
  for (const Want& w : want) {
    // ReadAll is keyed by recording number, so each expected record is looked up directly.
    const Stored& s = stored[w.number];
    EXPECT_EQ(s.type, w.type) << w.artist;
    EXPECT_EQ(s.artist, w.artist);
    EXPECT_EQ(s.name, w.name);
    EXPECT_EQ(s.order, w.order);
    EXPECT_EQ(s.year, w.year) << w.artist;
    // No column of the export sets reorder, and every record is expected to hold 'N'.
    EXPECT_EQ(s.reorder, 'N');
  }
  // The label, then the collection notes word-wrapped to lines of 40.
  EXPECT_EQ(stored[1].notes, "Apple Records                           "
                             "Bought at a car boot sale in 1994,      "
                             "sleeve a little worn at the top seam.   "
                             "Media NM / Sleeve VG+ / Rating 5        ");
  // The newline inside the quoted notes starts a new 40-character line instead of being stored as
  // a byte.
  EXPECT_EQ(stored[7].notes.substr(0, 120), "Fat Cat                                 "
                                            "line one                                "
                                            "line two                                ");
  // Movie Maker has no label and no notes, so its whole 160-byte notes field is blank.
  EXPECT_EQ(stored[6].notes, std::string(160, ' '));
  EXPECT_EQ(Control(dir_), 7);
  ExpectSound(dir_);
}

TEST_F(DiscogsImportTest, DefaultTypeTakesTheRowsWhoseFormatNamesNone) {
  ImportOptions o;
  o.default_type = 'C';
  std::string report;
  ImportSummary sum;
  // With a default type the rows naming no medium are taken instead of refused, so all nine are
  // added and the status is 0.
  EXPECT_EQ(Import(dir_, kExport, o, &report, &sum), 0) << report;
  EXPECT_EQ(sum.added, 9);
  int c = 0;
  for (const auto& [n, s] : ReadAll(dir_)) c += s.type == 'C';
  EXPECT_EQ(c, 4);  // the compilation, the box set, and the two defaulted
}

// Media and sleeve condition and the rating: the last notes line, in a short
// form; when the notes overflow, the end of the text is cut and that line kept.
TEST_F(DiscogsImportTest, ConditionAndRatingAreTheLastNotesLine) {
  const std::string header =
      "Catalog#,Artist,Title,Label,Format,Rating,Released,Collection Media Condition,"
      "Collection Sleeve Condition,Collection Notes\n";
  // 200 characters exceed the 160-byte notes field, forcing the cut case.
  const std::string long_notes(200, 'x');
  struct Case {
    std::string row;
    const char* notes;  // the 160 bytes stored
    const char* report; // empty: no report line
  };
  // Grades keep only their parenthesised code; "No Cover" becomes None, "Generic" Gen and "Not
  // Graded" NG; a rating of 0 or none is left out, as is an empty grade; the condition line
  // follows the label and notes.
  const Case cases[] = {
      {"A1,Abba,Arrival,Polar,\"LP, Album\",4,1976,Very Good Plus (VG+),Very Good (VG),",
       "Polar                                   "
       "Media VG+ / Sleeve VG / Rating 4        "
       "                                        "
       "                                        ", ""},
      {"A2,Abba,Voulez-Vous,,\"Cass, Album\",,1979,Mint (M),No Cover,Bought new",
       "Bought new                              "
       "Media M / Sleeve None                   "
       "                                        "
       "                                        ", ""},
      {"A3,Abba,Gold,,\"CD, Comp\",0,1992,,Generic,",
       "Sleeve Gen                              "
       "                                        "
       "                                        "
       "                                        ", ""},
      {"A4,Abba,Super Trouper,Polar,\"8-Trk\",5,1980,Good Plus (G+),Not Graded,\"" + long_notes + "\"",
       "Polar                                   "
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
       "Media G+ / Sleeve NG / Rating 5         ",
       "line 2: cut: notes cut to 4 lines of 40 (the end of the text; the condition line is kept)"},
  };
  for (const Case& c : cases) {
    // A fresh directory for each case lets ReadAll see exactly one record.
    const std::string dir = work_ + "/d";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    std::string report;
    EXPECT_EQ(Import(dir, header + c.row + "\n", {}, &report), 0) << c.row << "\n" << report;
    const auto stored = ReadAll(dir);
    ASSERT_EQ(stored.size(), 1u) << c.row << "\n" << report;
    EXPECT_EQ(stored.begin()->second.notes, c.notes) << c.row;
    // An empty expected report allows no "line " entry at all, so a spurious cut report fails too.
    if (*c.report) {
      EXPECT_NE(report.find(c.report), std::string::npos) << report;
    } else {
      EXPECT_EQ(report.find("line "), std::string::npos) << report;
    }
  }
}

TEST_F(DiscogsImportTest, ReleasedYearsOutsideFourDigitsAreRefused) {
  const std::string header = "Catalog#,Artist,Title,Format,Released\n";
  std::string report;
  ImportSummary sum;
  // 12345 has five digits and is refused; "9999-01-01" is read by its year and an empty Released
  // is allowed, so two rows are added.
  EXPECT_EQ(Import(dir_, header + "1,A,B,LP,12345\n2,C,D,LP,9999-01-01\n3,E,F,LP,\n", {}, &report, &sum), 1);
  EXPECT_NE(report.find("line 2: refused: released \"12345\" is not a year from 0 to 9999"), std::string::npos)
      << report;
  EXPECT_EQ(sum.added, 2);
}

}  // namespace
}  // namespace vox::tool::test
