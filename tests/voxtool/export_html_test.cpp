// The pocket catalogue's page as voxtool writes it: stored bytes of every kind
// stay inside the data block as JSON text, the recordings come in the list's
// order, and the command writes the page or fails without leaving one. The
// page's behaviour in a browser is tested by tests/pocket/pocket_test.py.
#include <sys/wait.h>

#include "voxtool_fixture.h"

namespace vox::tool::test {
namespace {

class ExportHtmlTest : public VoxtoolTest {
 protected:
  std::string Page() {
    std::string html, error;
    EXPECT_TRUE(ExportHtml(dir_, "2026-01-02", &html, &error)) << error;
    return html;
  }

  // The text of the data block.
  static std::string Data(const std::string& html) {
    const std::string open = "<script type=\"application/json\" id=\"catalogue\">";
    const size_t from = html.find(open);
    EXPECT_NE(from, std::string::npos);
    const size_t to = html.find("</script>", from);
    EXPECT_NE(to, std::string::npos);
    return html.substr(from + open.size(), to - from - open.size());
  }

  static int Voxtool(const std::string& args) {
    const int status = std::system((VOX_BINARY_DIR "/voxtool " + args + " 2>/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(ExportHtmlTest, StoredBytesStayJsonTextInsideTheDataBlock) {
  CreateCatalogue(dir_);
  // Markup, the closing tag, quotes and backslashes, the template's slots, and
  // bytes below 0x20 (which the screen shows as pictures) and 0x00.
  Add(dir_, Rec(1, 'R', "</script><b>\"x\"\\", std::string("a\0b\x01\x0A\x0D\x7F\xFF", 8), "{{data}}", 1970,
                'Y', "{{script}}<!--" + std::string(26, ' ') + "line two & more"));
  const std::string html = Page();
  const std::string data = Data(html);
  for (char c : data) {
    EXPECT_NE(c, '<') << data;
    EXPECT_NE(c, '>') << data;
    EXPECT_FALSE(uint8_t(c) < 0x20) << int(c) << " in " << data;
  }
  EXPECT_NE(data.find("\"\\u003c/script\\u003e\\u003cb\\u003e\\\"x\\\"\\\\\""), std::string::npos) << data;
  // 0x00 keeps a character of its own; the others are the pictures shown.
  EXPECT_NE(data.find("\"a\\u0000b\xE2\x98\xBA\xE2\x97\x99\xE2\x99\xAA\xE2\x8C\x82\xC2\xA0\""), std::string::npos)
      << data;
  EXPECT_NE(data.find("\"{{data}}\""), std::string::npos);
  EXPECT_NE(data.find("\"{{script}}\\u003c!--\\nline two \\u0026 more\""), std::string::npos) << data;
  EXPECT_NE(data.find("\"date\":\"2026-01-02\""), std::string::npos);
  // The template's slots were filled once each: the stored "{{script}}" did
  // not pull the script in again.
  EXPECT_EQ(html.find("{{csp}}"), std::string::npos);
  EXPECT_EQ(html.find("'use strict'"), html.rfind("'use strict'"));
  EXPECT_NE(html.find("default-src 'none'; script-src 'sha256-"), std::string::npos);
}

TEST_F(ExportHtmlTest, RecordingsComeInTheListsOrder) {
  CreateCatalogue(dir_);
  // Artist with a-z as A-Z, as unsigned bytes with trailing blanks; then number.
  Add(dir_, Rec(1, 'R', "beatles", "x"));
  Add(dir_, Rec(2, 'R', "\x90mile", "x"));  // É sorts after every ASCII letter
  Add(dir_, Rec(3, 'R', "Beatles", "x"));
  Add(dir_, Rec(4, 'R', "", "x"));
  Add(dir_, Rec(5, 'R', "Beatles!", "x"));
  Add(dir_, Rec(6, 'R', "abba", "x"));
  Add(dir_, Rec(7, 'R', "Zappa", "x"));
  const std::string data = Data(Page());
  std::vector<int> order;
  for (size_t at = data.find("\"recordings\":[") + 14; at < data.size();) {
    order.push_back(std::atoi(data.c_str() + at));
    // Eight values a recording; none of these holds a comma inside a string.
    for (int commas = 0; commas < 8 && at < data.size(); ++at)
      if (data[at] == ',') ++commas;
  }
  EXPECT_EQ(order, (std::vector<int>{4, 6, 1, 3, 5, 7, 2}));
}

TEST_F(ExportHtmlTest, TheCommandWritesThePageOrFailsLeavingNothing) {
  const std::string page = work_ + "/pocket.html";
  EXPECT_EQ(Voxtool("-C " + dir_ + " export --html " + page), 2);
  EXPECT_FALSE(std::filesystem::exists(page));
  CreateCatalogue(dir_);
  Add(dir_, Rec(9, 'V', "Someone", "Something"));
  EXPECT_EQ(Voxtool("-C " + dir_ + " export --html " + page + " -o " + work_ + "/x.csv"), 2);
  EXPECT_EQ(Voxtool("-C " + dir_ + " export --html"), 2);
  EXPECT_FALSE(std::filesystem::exists(page));
  ASSERT_EQ(Voxtool("-C " + dir_ + " export --html " + page), 0);
  const std::string html = ReadFile(page);
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(Data(html).find("[9,\"V\",\"Someone\",\"Something\",\"\",0,\"N\",\"\"]"), std::string::npos);
  EXPECT_EQ(std::filesystem::directory_iterator(work_)->path(), page);  // no temporary left
}

}  // namespace
}  // namespace vox::tool::test
