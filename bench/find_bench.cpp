// Find over the largest catalogue (32,767 recordings, every one with four lines
// of notes): one key typed on the Find screen, from the key read to the
// renderer's last byte, over a scripted 12-key query; the search alone against
// SQLite FTS5 with the trigram tokenizer over the same folded text; field words,
// ranges and near misses on their own; the first search after another
// station's change against the recording list's first pass; memory held.
//
// Usage: find_bench [folder] [rounds]
//   folder default: a new one in /dev/shm or /tmp. rounds (default 20): times
//   the 12-key query is typed.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "catalogue/files.h"
#include "catalogue/find.h"
#include "catalogue/globals.h"
#include "catalogue/records.h"
#include "maintenance/find_screen.h"
#include "maintenance/procedures.h"
#include "maintenance/recording_list.h"
#include "median.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/keys.h"
#include "platform/terminal_renderer.h"
#include "screen/facility.h"
#include "store/file.h"

namespace {

namespace fs = std::filesystem;
using vox::AlbBuffer;
using Clock = std::chrono::steady_clock;
using vox::bench::Median;

// The catalogue size main expects: if the opened file holds any other count, or the open fails,
// the folder's VOXMERIL.* files are removed and rebuilt with exactly this many recordings.
constexpr int kCount = 32767;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Exits the process with SQLite's last message whenever rc is not want; want is SQLITE_OK by
// default, and a step that must finish passes SQLITE_DONE.
void Check(int rc, sqlite3* db, int want = SQLITE_OK) {
  if (rc != want) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

// Words for titles and notes; several of the queries below ("love", "gatefold", "promo", "shelf",
// "river blue", "ession" from "session") are built from these, so they find matches.
const char* kWords[] = {"love",   "night",  "blue",    "river", "shelf",  "loan",   "pressing",
                        "sleeve", "signed", "stereo",  "mono",  "import", "promo",  "gatefold",
                        "live",   "studio", "session", "remix", "first",  "second", "box",
                        "copy",   "fair",   "market",  "gift",  "from",   "the",    "and"};
// Syllables that Name joins into artist names; the last three are single bytes above 127, which
// the accented-letter query relies on.
const char* kSyll[] = {"ba", "Ko", "ri", "MA", "lo", "ven", "Stra", "u", "zz", "ne", "\x84", "\x82", "\x94"};

// Appends random words, each after a space, until the text holds at least len bytes, then cuts or
// pads with spaces to exactly len; a 32-byte run of words asked for as 30 loses its last two
// letters.
std::string Words(std::mt19937& rng, size_t len) {
  std::string s;
  while (s.size() < len) {
    if (!s.empty()) s += ' ';
    s += kWords[rng() % std::size(kWords)];
  }
  s.resize(len, ' ');
  return s;
}

// Joins parts random syllables with no space between.
std::string Name(std::mt19937& rng, size_t parts) {
  std::string s;
  for (size_t i = 0; i < parts; ++i) s += kSyll[rng() % std::size(kSyll)];
  return s;
}

// The whole buffer is first set to spaces, so text fields are space-padded where nothing is
// copied: ORDER_NUM gets "AB-" and five digits, 8 bytes, and its last 4 stay spaces. One year in
// 20 is 0, one REORDER in 5 is 'Y'. The draws come in a fixed order, so one seed always gives one
// catalogue.
void Fill(AlbBuffer& b, int n, std::mt19937& rng) {
  std::memset(&b, ' ', sizeof b);
  b.TAPE_NUM = int16_t(n);
  b.REC_TYPE[0] = "RTCV"[rng() % 4];
  std::string artist = Name(rng, 2 + rng() % 3) + " " + Name(rng, 2 + rng() % 3);
  artist.resize(30, ' ');
  std::memcpy(b.GROUP_NAME, artist.data(), 30);
  const std::string title = Words(rng, 30);
  std::memcpy(b.ALBUM_NAME, title.data(), 30);
  char order[16];
  std::snprintf(order, sizeof order, "AB-%05d", int(rng() % 100000));
  std::memcpy(b.ORDER_NUM, order, std::strlen(order));
  b.YEAR_RELEA = int16_t(rng() % 20 == 0 ? 0 : 1950 + rng() % 75);
  b.REORDER[0] = rng() % 5 == 0 ? 'Y' : 'N';
  const std::string notes = Words(rng, 160);  // four full lines
  std::memcpy(b.NOTES, notes.data(), 160);
}

// The program's screen on a terminal that discards what it is sent: every
// Present renders the change and writes it; each key's time runs from its read
// to the end of the last write before the next read.
class TimedConsole final : public vox::platform::Console {
 public:
  // /dev/null is opened write-only once and closed by the destructor; every Present writes to it.
  explicit TimedConsole(std::vector<int> keys) : keys_(std::move(keys)), null_(open("/dev/null", O_WRONLY)) {}
  ~TimedConsole() override { close(null_); }
  // out_ is cleared first so each write carries only this Present's output; last_byte_ is stamped
  // after the write, so a key's time includes rendering and writing.
  void Present(const vox::platform::Cells& cells, const vox::platform::Cursor& cursor) override {
    out_.clear();
    renderer_.Render(cells, cursor, out_);
    if (write(null_, out_.data(), out_.size()) < 0) std::perror("write");
    last_byte_ = Clock::now();
  }
  // A read that follows a timed key records that key's time, from its read to the last Present's
  // end. Once the keys run out, every read returns Esc.
  int ReadKey() override {
    if (timing_) latencies.push_back(Ms(last_byte_ - key_read_));
    if (next_ >= keys_.size()) return vox::key::kEsc;
    const int k = keys_[next_++];
    timing_ = k != vox::key::kEsc;  // the Esc that leaves is not a key typed
    key_read_ = Clock::now();
    return k;
  }
  bool BreakPending() override { return false; }
  void Beep() override {}
  // Rewinds to the first key and clears timing_, so a round's first read records nothing;
  // latencies are not cleared and gather over all rounds.
  void Restart() { next_ = 0; timing_ = false; }
  std::vector<double> latencies;

 private:
  std::vector<int> keys_;
  size_t next_ = 0;
  int null_;
  bool timing_ = false;
  std::string out_;
  vox::platform::TerminalRenderer renderer_;
  Clock::time_point key_read_{}, last_byte_{};
};

// Sorts a copy and takes index p × size, capped at the last element; with 240 times, 0.95 picks
// index 228, 0.5 picks 120, and 1.0 picks 239, the longest. An empty vector gives 0.
double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// The median time of a search from nothing: the tokens kept by the run before
// are forgotten outside the time.
double SearchUs(const vox::catalogue::FindIndex& index, const vox::catalogue::FindQuery& q, int runs,
                vox::catalogue::FindResults* out) {
  // ForgetTokens runs before the clock starts, so each timed search starts from nothing; *out
  // keeps the last run's results.
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    index.ForgetTokens();
    const auto a = Clock::now();
    *out = index.Search(q);
    t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
  }
  return Median(std::move(t));
}

// The same median timing for any callable, with nothing forgotten between runs.
template <class F>
double MedianUs(int runs, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto a = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
  }
  return Median(std::move(t));
}

// Used by the recording list below: Chooser puts 'R' in SELECTED_TYPE's first byte, and NoForm
// does nothing.
void Chooser() { vox::SELECTED_TYPE[0] = 'R'; }
void NoForm() {}

// Ends the recording list at its first wait: the time to there is its first pass.
class FirstWait final : public vox::platform::Console {
 public:
  void Present(const vox::platform::Cells&, const vox::platform::Cursor&) override {}
  // Only the first read is stamped; every read returns Esc, so the list ends at its first wait.
  int ReadKey() override {
    if (!seen) at = Clock::now();
    seen = true;
    return vox::key::kEsc;
  }
  bool BreakPending() override { return false; }
  void Beep() override {}
  bool seen = false;
  Clock::time_point at{};
};

}  // namespace

int main(int argc, char** argv) {
  fs::path dir;
  if (argc > 1) {
    dir = argv[1];
    fs::create_directories(dir);
  } else {
    // mkdtemp replaces the XXXXXX in the string's own buffer, which then names the new folder;
    // /dev/shm is used when it exists.
    std::string base = fs::exists("/dev/shm") ? "/dev/shm/vox_find_bench_XXXXXX" : "/tmp/vox_find_bench_XXXXXX";
    if (!mkdtemp(base.data())) return 1;
    dir = base;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  // Later steps work in ".": the removal of VOXMERIL.* files and the second DataFile opened on "."
  // both rely on this.
  fs::current_path(dir);

  vox::store::DataFile& file = vox::catalogue::AlbFile();
  file.Open();
  if (vox::store::ErrorCode() != 0 || file.RecordCount() != kCount) {
    file.Close();
    for (const auto& e : fs::directory_iterator("."))
      if (e.path().filename().string().starts_with("VOXMERIL.")) fs::remove(e.path());
    file.Create();
    file.Open();
    std::printf("writing %d recordings with notes...\n", kCount);
    std::fflush(stdout);
    // A fixed seed, so every folder built holds the same catalogue.
    std::mt19937 rng(2026);
    std::vector<uint8_t> r(78 * 256);
    std::vector<char> nt(160 * 256);
    std::vector<int> codes(256);
    AlbBuffer b{};
    // Batches of up to 256, advanced by what AddBatch returns; 32,767 is 127 batches of 256 and a
    // last one of 255.
    for (int next = 1; next <= kCount;) {
      const int m = std::min(256, kCount - next + 1);
      for (int i = 0; i < m; ++i) {
        Fill(b, next + i, rng);
        std::memcpy(r.data() + 78 * i, b.record(), 78);
        std::memcpy(nt.data() + 160 * i, b.NOTES, 160);
      }
      next += file.AddBatch(r.data(), nt.data(), m, codes.data());
    }
  }

  // ---- One key typed: the Find screen on 32,767 recordings -------------------
  const char* typed = "love year:19";  // 12 keys: words, then a field word being typed
  // Each byte of the query is sent as one key code.
  std::vector<int> keys(typed, typed + std::strlen(typed));
  TimedConsole con(keys);
  vox::screen::Facility facility(&con);
  vox::screen::SetFacility(&facility);
  // Each round runs FIND to its end, which comes when ReadKey returns Esc after the 12 keys.
  for (int i = 0; i < rounds; ++i) {
    con.Restart();
    // Each round types the query from nothing: no token kept from the round before.
    vox::maintenance::FindScreenIndex().ForgetTokens();
    vox::FIND();
  }
  const vox::catalogue::FindIndex& index = vox::maintenance::FindScreenIndex();
  std::printf("One key typed on the Find screen (%d recordings with notes), key read to the "
              "renderer's last byte, %zu keys (%d times the 12 keys of \"%s\"): 95th percentile "
              "%.2f ms, median %.2f ms, longest %.2f ms.\n",
              index.Count(), con.latencies.size(), rounds, typed, Percentile(con.latencies, 0.95),
              Percentile(con.latencies, 0.5), Percentile(con.latencies, 1.0));

  // ---- The search alone against FTS5 trigram over the same folded text -------
  sqlite3* db = nullptr;
  // The FTS5 table lives in memory, so only the search is compared, not disk reads.
  Check(sqlite3_open(":memory:", &db), db);
  Check(sqlite3_exec(db,
                     "CREATE VIRTUAL TABLE f USING fts5(artist, title, ord, year, notes, tokenize='trigram')",
                     nullptr, nullptr, nullptr),
        db);
  {
    // All rows go in one transaction.
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* ins = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO f(rowid, artist, title, ord, year, notes) VALUES(?,?,?,?,?,?)", -1,
                             &ins, nullptr),
          db);
    // Each row's rowid is the index position p, and the ORDER BY rowid results are compared with
    // mine.exact below. SQLITE_STATIC holds only while the index's text stays in place until the
    // step.
    for (int32_t p = 0; p < index.Count(); ++p) {
      sqlite3_bind_int(ins, 1, p);
      // Field c goes to parameter 2 + c, so the table's columns follow FindField's order.
      for (int c = 0; c < vox::catalogue::kFindFields; ++c) {
        const std::string_view t = index.FieldText(p, vox::catalogue::FindField(c));
        sqlite3_bind_text(ins, 2 + c, t.data(), int(t.size()), SQLITE_STATIC);
      }
      Check(sqlite3_step(ins), db, SQLITE_DONE);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  }
  sqlite3_stmt* match = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT rowid FROM f WHERE f MATCH ? ORDER BY rowid", -1, &match, nullptr), db);
  // Binding with SQLITE_TRANSIENT copies the query; the reset after the last row lets the same
  // statement run again.
  auto fts = [&](const std::string& q, std::vector<int32_t>* out) {
    out->clear();
    sqlite3_bind_text(match, 1, q.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(match) == SQLITE_ROW) out->push_back(sqlite3_column_int(match, 0));
    sqlite3_reset(match);
  };
  // ours is in the program's query syntax, theirs in FTS5's syntax for the same search.
  struct Q {
    const char* what;
    const char* ours;
    const char* theirs;  // FTS5: each word a quoted string, all must match
  } word_queries[] = {
      {"a whole word, in most recordings", "love", "\"love\""},
      {"a whole word, in few", "gatefold", "\"gatefold\""},
      {"part of a word", "ession", "\"ession\""},
      {"part of an artist's name", "rima", "\"rima\""},
      {"an accented letter, folded", "\x82ven", "\"even\""},
      {"two words", "promo shelf", "\"promo\" \"shelf\""},
      {"a phrase", "\"river blue\"", "\"river blue\""},
      {"found nowhere (four letters: no near misses)", "xyzq", "\"xyzq\""},
  };
  const int kRuns = 15;
  std::printf("\nThe search alone, %d runs each (median), nothing kept from an earlier search: ours "
              "against SQLite %s FTS5 trigram over the same folded text, the same matches in the same "
              "order:\n\n",
              kRuns, sqlite3_libversion());
  std::printf("| Query | matches | ours (ms) | FTS5 trigram (ms) | FTS5 / ours |\n|---|---:|---:|---:|---:|\n");
  for (const Q& q : word_queries) {
    const vox::catalogue::FindQuery fq = vox::catalogue::ParseQuery(q.ours);
    vox::catalogue::FindResults mine;
    std::vector<int32_t> theirs;
    // Both medians are in microseconds; dividing by 1000 gives milliseconds.
    const double a = SearchUs(index, fq, kRuns, &mine) / 1000;
    const double b = MedianUs(kRuns, [&] { fts(q.theirs, &theirs); }) / 1000;
    // Compares the exact matches with the FTS5 row ids element by element; a difference is printed
    // in the table but does not stop the run.
    const bool same = mine.exact == theirs;
    // The query is shown in UTF-8, because the accented one is stored in CP437.
    std::printf("| %s `%s` | %zu%s | %.3f | %.3f | %.1f |\n", q.what, vox::platform::Cp437ToUtf8(q.ours).c_str(),
                mine.exact.size(),
                same ? "" : " (DIFFERENT from FTS5)", a, b, b / a);
  }
  sqlite3_finalize(match);
  sqlite3_close(db);

  struct O {
    const char* what;
    const char* query;
  } own[] = {
      {"a field word", "artist:rima"},
      {"a year range", "year:1970-1979"},
      {"type and reorder", "type:R reorder:Y"},
      {"a range and a word", "year:1970-1979 shelf"},
      {"a near miss (one letter changed)", "gatefolt"},
      {"a near miss with a word", "sesion promo"},
  };
  std::printf("\nField words, ranges and near misses (ours only; FTS5 has no such query), %d runs "
              "each (median):\n\n| Query | matches | near | ms |\n|---|---:|---:|---:|\n",
              kRuns);
  for (const O& o : own) {
    const vox::catalogue::FindQuery fq = vox::catalogue::ParseQuery(o.query);
    vox::catalogue::FindResults r;
    // Besides exact matches, these queries also report near matches.
    const double a = SearchUs(index, fq, kRuns, &r) / 1000;
    std::printf("| %s `%s` | %zu | %zu | %.3f |\n", o.what, o.query, r.exact.size(), r.near.size(), a);
  }

  // ---- After another station's change: reread, then search -----------------
  AlbBuffer other_buf{};
  // A second DataFile on the same folder makes the changes, while file and fresh keep their own
  // views.
  vox::store::DataFile other(vox::catalogue::AlbDecl(), other_buf.record(), other_buf.NOTES, ".");
  other.Open();
  vox::catalogue::FindIndex fresh;
  // fresh is built once before the loop, so each timed Refresh follows exactly one change.
  fresh.Refresh(file, vox::ALB);
  const vox::catalogue::FindQuery love = vox::catalogue::ParseQuery("love");
  std::vector<double> after, list_pass, read_pass, build;
  for (int i = 0; i < 5; ++i) {
    // Round i flips REORDER of record 1 + i between 'Y' and 'N' and writes it back.
    other.Get(1 + i);
    other_buf.REORDER[0] = other_buf.REORDER[0] == 'Y' ? 'N' : 'Y';
    other.Put();
    const auto a = Clock::now();
    // The timed part is the reread and one search for "love".
    fresh.Refresh(file, vox::ALB);
    (void)fresh.Search(love);
    after.push_back(Ms(Clock::now() - a));
    // Its parts: the pass over the file alone, and the index built from
    // recordings already in memory.
    {
      std::vector<AlbBuffer> all;
      all.reserve(kCount);
      std::vector<int32_t> rn;
      const auto r0 = Clock::now();
      // A pass in record order that stops at the first Next setting an error code; it copies the
      // global ALB and the record number after each Next.
      file.SetOrder(0);
      for (;;) {
        file.Next();
        if (vox::store::ErrorCode() != 0) break;
        all.push_back(vox::ALB);
        rn.push_back(file.Pointer());
      }
      read_pass.push_back(Ms(Clock::now() - r0));
      vox::catalogue::FindIndex built;
      const auto b0 = Clock::now();
      // The index is built from the in-memory copies alone, with Add for each and then Finish, so
      // the file is not read inside this time.
      for (size_t k = 0; k < all.size(); ++k) built.Add(rn[k], all[k]);
      built.Finish();
      build.push_back(Ms(Clock::now() - b0));
    }

    FirstWait fw;
    vox::screen::Facility f2(&fw);
    vox::screen::SetFacility(&f2);
    // The list is run with Chooser and NoForm as its calls; its time runs from the call to
    // FirstWait's first read.
    vox::maintenance::EdadCalls() = {&Chooser, &NoForm};
    const auto b = Clock::now();
    vox::EDAD_ALB();
    list_pass.push_back(Ms(fw.at - b));
    // The timed console's facility is restored for the next round.
    vox::screen::SetFacility(&facility);
  }
  std::printf("\nFirst search after another station's change (the index read afresh, then \"love\"): "
              "median %.1f ms; the recording list's first pass (Load to its first wait): median %.1f ms; "
              "ratio %.2f.\n",
              Median(after), Median(list_pass), Median(after) / Median(list_pass));
  std::printf("Of the first search after a change: the pass over the file (records and notes "
              "copied out) %.1f ms; the index built from them in memory (fold, order, trigram "
              "slices) %.1f ms.\n",
              Median(read_pass), Median(build));
  // Memory is measured on the Find screen's index, the one built during the typed rounds.
  std::printf("Memory the search holds for %d recordings: %.1f MiB (%zu bytes, %.0f bytes a recording).\n",
              index.Count(), double(index.MemoryBytes()) / 1048576, index.MemoryBytes(),
              double(index.MemoryBytes()) / index.Count());
  return 0;
}
