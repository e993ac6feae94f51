// Find: the shared table of queries over the small fixture catalogue (imported
// from its CSV, so the import's fold is in the path), the index's rereading
// after another station's change, and `voxtool find` as a user runs it.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "catalogue/find.h"
#include "support/json.h"
#include "voxtool_fixture.h"

namespace vox::tool::test {
namespace {

const std::string kFixtures = std::string(VOX_SOURCE_DIR) + "/tests/fixtures/find";
const std::string kVoxtool = std::string(VOX_BINARY_DIR) + "/voxtool";

class FindTest : public VoxtoolTest {
 protected:
  void SetUp() override {
    CreateCatalogue(dir_);
    ImportOptions o;
    o.file = kFixtures + "/catalogue.csv";
    std::string report;
    ASSERT_EQ(Import(dir_, "", o, &report), 0) << report;
  }

  // The recording numbers at index positions.
  static std::vector<long> Numbers(const catalogue::FindIndex& index, const std::vector<int32_t>& pos) {
    std::vector<long> out;
    for (int32_t p : pos) out.push_back(index.Number(p));
    return out;
  }

  // Runs voxtool; its standard output and exit status.
  int Voxtool(const std::string& args, std::string* out) {
    const std::string cmd = kVoxtool + " -C " + dir_ + " find " + args + " 2>" + work_ + "/err";
    FILE* p = popen(cmd.c_str(), "r");
    out->clear();
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    const int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string Stderr() { return ReadFile(work_ + "/err"); }
};

TEST_F(FindTest, TheSharedQueryTable) {
  const vox::test::Json cases = vox::test::ParseJson(ReadFile(kFixtures + "/queries.json"));
  ASSERT_EQ(cases.type, vox::test::Json::Type::Array);
  AlbBuffer b{};
  store::DataFile alb(catalogue::AlbDecl(), b.record(), b.NOTES, dir_);
  alb.Open();
  ASSERT_EQ(store::ErrorCode(), 0);
  catalogue::FindIndex index;
  index.Refresh(alb, b);
  ASSERT_EQ(index.Count(), 18);
  for (const vox::test::Json& c : cases.items) {
    const std::string& query = c["query"].text;
    SCOPED_TRACE("query [" + query + "]" + (c.Has("why") ? " (" + c["why"].text + ")" : ""));
    const catalogue::FindQuery q = catalogue::ParseQueryUtf8(query);
    if (c.Has("error")) {
      EXPECT_FALSE(q.ok());
      EXPECT_NE(q.error.find(c["error"].text), std::string::npos) << q.error;
      continue;
    }
    ASSERT_TRUE(q.ok()) << q.error;
    const catalogue::FindResults r = index.Search(q);
    std::vector<long> exact, near;
    for (const vox::test::Json& n : c["exact"].items) exact.push_back(n.number);
    for (const vox::test::Json& n : c["near"].items) near.push_back(n.number);
    EXPECT_EQ(Numbers(index, r.exact), exact);
    EXPECT_EQ(Numbers(index, r.near), near);
  }
}

TEST(FindEdit, OneEditAnywhereInTheText) {
  struct Case {
    std::string text;
    std::string word;
    bool near;
  } cases[] = {
      {"kraftwerk", "kraftverk", true},   // substituted
      {"feelgood", "felgood", true},      // a letter left out of the word
      {"guilde rs", "guilders", true},    // a letter put into the text
      {"the beatles", "beatels", false},  // two letters exchanged: two edits
      {"abcdef", "abcdef", true},
      {"xxabcdexx", "abXde", true},
      {"abcde", "vwxyz", false},
      {"", "abcde", false},
      {"abcd", "abcde", true},            // the text ends before the last letter
      {"bcde", "abcde", true},            // and starts after the first
      // Words longer than the bit-parallel path takes.
      {std::string(70, 'a'), std::string(69, 'a') + "b", true},
      {std::string(70, 'a'), std::string(68, 'a') + "bb", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(catalogue::WithinOneEdit(c.text, c.word), c.near) << c.text << " / " << c.word;
}

// The index against a plain reading of the query rules (every field searched
// letter by letter, every part of it tried within one edit) on recordings of
// five letters, where trigrams repeat and near misses abound: short fields (the
// trigram slices leave few recordings to look at one by one) and full ones (a
// short or common word is scanned for through the whole text), words of 1 to 20
// letters taken from the text and often changed by an edit, found at a field's
// start and end and across the sixteen-letter steps of the scan.
TEST(FindIndexCheck, AgreesWithEveryFieldSearchedByHand) {
  std::mt19937 rng(20261213);
  auto letters = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char('a' + rng() % 5);
    return s;
  };
  auto put = [](char* field, size_t size, const std::string& s) {
    std::memset(field, ' ', size);
    std::memcpy(field, s.data(), std::min(size, s.size()));
  };
  catalogue::FindIndex index;
  index.Clear();
  for (int i = 0; i < 400; ++i) {
    AlbBuffer b{};
    const bool full = i % 4 == 0;
    b.TAPE_NUM = int16_t(i + 1);
    b.REC_TYPE[0] = 'R';
    b.REORDER[0] = 'N';
    b.YEAR_RELEA = 0;
    put(b.GROUP_NAME, sizeof b.GROUP_NAME, letters(full ? 30 : rng() % 9));
    put(b.ALBUM_NAME, sizeof b.ALBUM_NAME, letters(full ? 30 : rng() % 9));
    put(b.ORDER_NUM, sizeof b.ORDER_NUM, letters(full ? 12 : rng() % 5));
    put(b.NOTES, sizeof b.NOTES, full ? letters(160) : "");
    index.Add(i, b);
  }
  index.Finish();
  const int32_t n = index.Count();
  auto holds = [&](int32_t pos, const std::string& w, bool near) {
    for (int f = 0; f < catalogue::kFindFields; ++f) {
      const std::string_view t = index.FieldText(pos, catalogue::FindField(f));
      if (near ? catalogue::WithinOneEdit(t, w) : t.find(w) != std::string_view::npos) return true;
    }
    return false;
  };
  auto word = [&] {
    const int32_t pos = int32_t(rng() % uint32_t(n));
    const std::string t(index.FieldText(pos, catalogue::FindField(rng() % 5)));
    const size_t len = 1 + rng() % 20;
    std::string w = t.size() <= len ? t : t.substr(rng() % (t.size() - len + 1), len);
    std::erase(w, ' ');  // the blank that joins lines of notes: a query word holds none
    if (w.empty()) w = letters(len);
    switch (rng() % 4) {  // changed, one left out, one put in, or as found
      case 0: w[rng() % w.size()] = char('a' + rng() % 6); break;
      case 1: if (w.size() > 1) w.erase(rng() % w.size(), 1); break;
      case 2: w.insert(rng() % (w.size() + 1), 1, char('a' + rng() % 6)); break;
    }
    return w;
  };
  int nears = 0;
  for (int k = 0; k < 600; ++k) {
    // One word, or two: a near miss must hold the other word exactly.
    std::vector<std::string> words{word()};
    if (k % 3 == 0) words.push_back(word());
    const std::string query = words[0] + (words.size() > 1 ? " " + words[1] : "");
    SCOPED_TRACE("query [" + query + "]");
    std::vector<int32_t> exact, near;
    for (int32_t pos = 0; pos < n; ++pos)
      if (std::all_of(words.begin(), words.end(), [&](const std::string& w) { return holds(pos, w, false); }))
        exact.push_back(pos);
    if (exact.empty()) {
      auto nowhere = [&](const std::string& w) {
        for (int32_t pos = 0; pos < n; ++pos)
          if (holds(pos, w, false)) return false;
        return true;
      };
      std::vector<bool> missing;
      for (const std::string& w : words) missing.push_back(w.size() >= 5 && nowhere(w));
      if (std::find(missing.begin(), missing.end(), true) != missing.end())
        for (int32_t pos = 0; pos < n; ++pos) {
          bool ok = true;
          for (size_t w = 0; w < words.size() && ok; ++w) ok = holds(pos, words[w], missing[w]);
          if (ok) near.push_back(pos);
        }
    }
    const catalogue::FindResults r = index.Search(catalogue::ParseQuery(query));
    EXPECT_EQ(r.exact, exact);
    EXPECT_EQ(r.near, near);
    nears += int(near.size());
  }
  EXPECT_GT(nears, 0);  // the near-miss path was taken
}

TEST_F(FindTest, AnotherStationsAddAndDeleteShowAtTheNextSearch) {
  AlbBuffer b{}, other{};
  store::DataFile alb(catalogue::AlbDecl(), b.record(), b.NOTES, dir_);
  store::DataFile station2(catalogue::AlbDecl(), other.record(), other.NOTES, dir_);
  alb.Open();
  station2.Open();
  catalogue::FindIndex index;
  const catalogue::FindQuery q = catalogue::ParseQuery("kraftwerk");
  EXPECT_TRUE(index.Refresh(alb, b));
  EXPECT_EQ(index.Search(q).exact.size(), 2u);
  EXPECT_FALSE(index.Refresh(alb, b)) << "nothing changed: no second pass";

  other = Rec(40, 'R', "Kraftwerk", "Radio-Aktivitat");
  station2.Add();
  ASSERT_EQ(store::ErrorCode(), 0);
  EXPECT_TRUE(index.Refresh(alb, b));
  EXPECT_EQ(Numbers(index, index.Search(q).exact), (std::vector<long>{15, 16, 40}));

  // The other station deletes recording 15 (by its record number).
  for (int32_t p = 0; p < index.Count(); ++p) {
    if (index.Number(p) != 15) continue;
    station2.Get(index.Record(p));
    station2.Delete();
    ASSERT_EQ(store::ErrorCode(), 0);
  }
  EXPECT_TRUE(index.Refresh(alb, b));
  EXPECT_EQ(Numbers(index, index.Search(q).exact), (std::vector<long>{16, 40}));
}

TEST_F(FindTest, VoxtoolFindListsAndSaysByItsStatus) {
  std::string out;
  EXPECT_EQ(Voxtool("pink", &out), 0) << Stderr();
  const std::string header = "number,type,artist,recording,order_number,year,reorder,notes\r\n";
  EXPECT_EQ(out, header +
                     "8,R,Pink Floyd,The Dark Side of the Moon,SHVL 804,1973,N,\"first UK pressing\n"
                     "solid blue triangle\"\r\n"
                     "9,T,pink floyd,Wish You Were Here,,1975,Y,\"Sleeve says \"\"Live at Leeds\"\" (it is not)\"\r\n");

  // Exact matches first, then near misses; --exact leaves those out.
  EXPECT_EQ(Voxtool("--format text kraftverk", &out), 0);
  EXPECT_EQ(out,
            "~    15 R Kraftwerk                      Trans-Europa Express                         1977 N\n"
            "~    16 T Kraftwerk                      Autobahn                                     1974 Y\n");
  EXPECT_EQ(Voxtool("--exact kraftverk", &out), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(Voxtool("--format=text 'Ñandú'", &out), 0);
  EXPECT_EQ(out, "     11 R Ñandú                          Señor                                        1970 N\n");
  EXPECT_EQ(Voxtool("type:V year:1990-1999", &out), 0);
  EXPECT_EQ(out.substr(header.size(), 2), "3,");

  EXPECT_EQ(Voxtool("xyzq", &out), 1);
  EXPECT_EQ(out, "");
  struct Bad {
    const char* args;
    const char* says;
  } bad[] = {
      {"year:1980-1970", "year"},
      {"colour:red", "unknown field"},
      {"'\"open'", "quote"},
      {"'中'", "U+4E2D"},
      {"", "no query"},
      {"--format xml pink", "--format"},
  };
  for (const Bad& c : bad) {
    EXPECT_EQ(Voxtool(c.args, &out), 2) << c.args;
    EXPECT_EQ(out, "") << c.args;
    EXPECT_NE(Stderr().find(c.says), std::string::npos) << c.args << ": " << Stderr();
  }
  // An empty query lists every recording.
  EXPECT_EQ(Voxtool("''", &out), 0);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\r'), 19);
  // No catalogue.
  const std::string cmd = kVoxtool + " -C " + work_ + " find pink >/dev/null 2>&1";
  const int st = std::system(cmd.c_str());
  EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 2);
}

}  // namespace
}  // namespace vox::tool::test
