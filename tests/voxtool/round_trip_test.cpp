// Export and import: a catalogue of awkward values goes out and comes back
// byte for byte; the export's text is what a spreadsheet expects.
#include "voxtool_fixture.h"

namespace vox::tool::test {
namespace {

class RoundTripTest : public VoxtoolTest {};

TEST_F(RoundTripTest, AwkwardValuesComeBackByteForByte) {
  CreateCatalogue(dir_);
  // Quotes, commas, line breaks and blanks; accented letters; blank fields;
  // years 0, negative and the extremes of four digits; the highest number; bytes that the
  // screen shows as pictures (0x01, 0x0D, 0x7F) and 0xFF (a no-break space).
  const std::string notes1 = std::string("He said \"hi\", then left") + std::string(17, ' ') +
                             std::string(40, ' ') + "  indented line, trailing blanks     ";
  Add(dir_, Rec(32767, 'C', "Sigur R\xA2s, \"live\"", "\x91gaetis byrjun", "", 0, 'Y', notes1));
  Add(dir_, Rec(1, 'R', "", "", "", -1, ' ', ""));
  Add(dir_, Rec(2, 'T', " Leading blank", "Ends with comma,", "12,345", 9999, 'N',
                std::string(40, 'x') + std::string(80, ' ') + "last line only"));
  Add(dir_, Rec(3, 'V', "\x0D\x01\x7F\xFF\xE1", "\"", "a\"b", -9999, 'N', "\"\r\n\""));
  Add(dir_, Rec(4, 'R', "Trailing blank   ", "Name", "ORD", 1000, 'N', std::string(160, ' ')));

  const std::string first = Export(dir_);
  // What a spreadsheet reads: quoted where needed, notes lines joined by
  // newlines inside the quoted field, stored bytes as the characters shown.
  EXPECT_NE(first.find("32767,C,\"Sigur R\xC3\xB3s, \"\"live\"\"\",\xC3\xA6gaetis byrjun,,0,Y,"
                       "\"He said \"\"hi\"\", then left\n\n  indented line, trailing blanks\"\r\n"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("\r\n3,V,\xE2\x99\xAA\xE2\x98\xBA\xE2\x8C\x82\xC2\xA0\xC3\x9F,\"\"\"\",\"a\"\"b\",-9999,N,"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("\r\n1,R,,,,-1,,\r\n"), std::string::npos) << first;
  EXPECT_NE(first.find("\r\n4,R,Trailing blank,Name,ORD,1000,N,\r\n"), std::string::npos) << first;
  EXPECT_EQ(first.rfind("number,type,artist,recording,order_number,year,reorder,notes\r\n", 0), 0u);

  const std::string copy = work_ + "/copy";
  std::filesystem::create_directory(copy);
  std::string report;
  ImportSummary sum;
  ASSERT_EQ(Import(copy, first, {}, &report, &sum), 0) << report;
  EXPECT_EQ(sum.added, 5);
  EXPECT_EQ(Export(copy), first);
  EXPECT_EQ(ReadAll(copy), ReadAll(dir_));
  EXPECT_EQ(Control(copy), 32767);
  ExpectSound(copy);
}

TEST_F(RoundTripTest, ExportOfAnEmptyCatalogueIsTheHeaderAndAMissingOneFails) {
  std::string csv, error;
  EXPECT_FALSE(ExportCsv(dir_, &csv, &error));
  EXPECT_NE(error.find("no catalogue"), std::string::npos);
  CreateCatalogue(dir_);
  EXPECT_EQ(Export(dir_), "number,type,artist,recording,order_number,year,reorder,notes\r\n");
}

TEST_F(RoundTripTest, ExportToAFileReplacesItWhole) {
  CreateCatalogue(dir_);
  Add(dir_, Rec(7, 'R', "Artist", "Name"));
  const std::string out = work_ + "/out.csv";
  WriteFile(out, std::string(10000, 'z'));
  std::string dir = dir_, o = "-o", path = out;
  char* argv[] = {const_cast<char*>("export"), o.data(), path.data()};
  ASSERT_EQ(tool::Export(dir, 3, argv), 0);
  EXPECT_EQ(ReadFile(out), Export(dir_));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work_), {}), 1);  // no temporary left
}

}  // namespace
}  // namespace vox::tool::test
