// Recording list: Load of the largest catalogue the store holds (32,767
// recordings, all of one type) with the first page drawn, against SQLite 3
// giving the same rows in the same order, and against the floor of reading the
// data file's bytes and sorting the entries in memory.
//
// Usage: list_bench [folder] [runs] [records] [load-only]
//   folder default: a new one in /dev/shm or /tmp; records default and most: 32767.
//   A folder that holds another number of recordings is written afresh.
//   load-only: the Load alone, `runs` times (for a profiler), nothing compared.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "median.h"
#include "catalogue/files.h"
#include "maintenance/recording_list.h"
#include "maintenance/list_table.h"
#include "maintenance/procedures.h"
#include "platform/keys.h"
#include "screen/facility.h"
#include "catalogue/globals.h"
#include "catalogue/records.h"
#include "store/file.h"
#include "store/internal/format.h"
#include "support/fake_console.h"

using vox::bench::MedianMs;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vox::maintenance::ListEntry;

// 32767 is the largest int16_t, so every recording number 1..kCount fits TAPE_NUM; a count given
// on the command line is clamped into 1..32767, and a non-number (atoi gives 0) becomes 1.
constexpr int kMaxCount = 32767;

// Turns a steady_clock duration into fractional milliseconds; used for the write time and the
// table-update loop.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Exits with SQLite's last message when rc is not the expected code; steps pass SQLITE_DONE or
// SQLITE_ROW as want.
void Check(int rc, sqlite3* db, int want = SQLITE_OK) {
  if (rc != want) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

// Builds a 30-byte, blank-padded artist of mixed case, so the case folding has work to do. The
// longest is "the " plus five "Stra", 24 bytes, so resize only pads. The blank test comes after
// every draw, so the random sequence is the same whether or not an artist is blanked.
std::string Artist(std::mt19937& rng) {
  static const char* first[] = {"the ", "", "", "la ", "", "DJ ", "", "\x8E"};
  static const char* syll[] = {"ba", "Ko", "ri", "MA", "lo", "ven", "Stra", "u", "zz", "ne"};
  std::string s = first[rng() % 8];
  int n = 2 + static_cast<int>(rng() % 4);
  for (int i = 0; i < n; ++i) s += syll[rng() % 10];
  if (rng() % 50 == 0) s.clear();  // a few blank artists
  s.resize(30, ' ');
  return s;
}

// EDAD_ALB is handed these two calls. Chooser picks type R, which every written recording has.
// Reaching the form is only reported, since the timed runs leave from the first page with
// Ctrl+Esc.
void Chooser() { vox::SELECTED_TYPE[0] = 'R'; }
void NoForm() { std::fprintf(stderr, "the form was called\n"); }

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  const int kCount = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, kMaxCount) : kMaxCount;
  fs::path dir;
  if (argc > 1) {
    dir = argv[1];
    fs::create_directories(dir);
  } else {
    std::string base = fs::exists("/dev/shm") ? "/dev/shm/vox_list_bench_XXXXXX" : "/tmp/vox_list_bench_XXXXXX";
    if (!mkdtemp(base.data())) return 1;
    dir = base;
  }
  // From here on every file name is relative to the folder: the store's files, bench.sqlite and
  // the floor's VOXMERIL.DAT.
  fs::current_path(dir);

  // ---- Data: the same recordings in the store and in SQLite -----------------
  vox::store::DataFile& file = vox::catalogue::AlbFile();
  sqlite3* db = nullptr;
  // Existing data is reused only when both files exist and SQLite holds exactly kCount rows. have
  // stays -1 if the table is missing or the count fails, which forces a rewrite.
  bool fresh = !fs::exists("VOXMERIL.DAT") || !fs::exists("bench.sqlite");
  if (!fresh) {
    // Data of another size: written afresh.
    Check(sqlite3_open("bench.sqlite", &db), db);
    sqlite3_stmt* q = nullptr;
    int have = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM alb", -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW)
      have = sqlite3_column_int(q, 0);
    sqlite3_finalize(q);
    sqlite3_close(db);
    db = nullptr;
    fresh = have != kCount;
  }
  if (fresh) {
    // Removes every VOXMERIL.* and bench.sqlite* file, SQLite's journal files among them, so
    // Create and CREATE TABLE start from nothing.
    for (const auto& e : fs::directory_iterator(".")) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("VOXMERIL.") || name.starts_with("bench.sqlite")) fs::remove(e.path());
    }
    file.Create();
  } else {
    file.Open();
  }
  // On a fresh run this creates a new, empty database in place of the one just deleted.
  Check(sqlite3_open("bench.sqlite", &db), db);
  if (fresh) {
    std::printf("writing %d recordings...\n", kCount);
    std::fflush(stdout);
    // The fixed seed gives the same catalogue each time. Numbers 1..kCount are shuffled, so adds
    // do not arrive in number order and no two share a number.
    std::mt19937 rng(2024);
    std::vector<int16_t> numbers(kCount);
    for (int i = 0; i < kCount; ++i) numbers[i] = static_cast<int16_t>(i + 1);
    std::shuffle(numbers.begin(), numbers.end(), rng);
    // All inserts run in one transaction that is committed after the loop, instead of one commit
    // per row.
    Check(sqlite3_exec(db,
                       "DROP TABLE IF EXISTS alb;"
                       "CREATE TABLE alb(rec INTEGER PRIMARY KEY, type TEXT, artist TEXT, album TEXT,"
                       " ordernum TEXT, num INTEGER, year INTEGER, reorder TEXT, notes TEXT);"
                       "BEGIN;",
                       nullptr, nullptr, nullptr),
          db);
    sqlite3_stmt* ins = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO alb VALUES(?,?,?,?,?,?,?,?,?)", -1, &ins, nullptr), db);
    auto a = Clock::now();
    for (int i = 0; i < kCount; ++i) {
      // Clear runs before each add. ORDER_NUM and NOTES are never set, so whatever Clear leaves in
      // them is what gets bound into SQLite.
      file.Clear();
      vox::ALB.TAPE_NUM = numbers[i];
      vox::ALB.REC_TYPE[0] = 'R';
      std::string artist = Artist(rng);
      std::memcpy(vox::ALB.GROUP_NAME, artist.data(), 30);
      std::string album = "Album " + std::to_string(numbers[i]);
      album.resize(30, ' ');
      std::memcpy(vox::ALB.ALBUM_NAME, album.data(), 30);
      vox::ALB.YEAR_RELEA = static_cast<int16_t>(1950 + rng() % 70);
      vox::ALB.REORDER[0] = 'N';
      file.Add();
      if (vox::store::ErrorCode() != 0) {
        std::fprintf(stderr, "add: %s\n", vox::store::ErrorText());
        return 1;
      }
      // The store's pointer after the add is taken as the row's key. That gives SQLite the same
      // record numbers as the store for the rec tie-break in the ORDER BY.
      sqlite3_bind_int(ins, 1, file.Pointer());
      sqlite3_bind_text(ins, 2, "R", 1, SQLITE_STATIC);
      // TRANSIENT makes SQLite copy the bytes, since ALB is overwritten on the next pass. All 30
      // bytes are bound with their padding, so a blank artist is 30 spaces.
      sqlite3_bind_text(ins, 3, vox::ALB.GROUP_NAME, 30, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 4, vox::ALB.ALBUM_NAME, 30, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 5, vox::ALB.ORDER_NUM, 12, SQLITE_TRANSIENT);
      sqlite3_bind_int(ins, 6, vox::ALB.TAPE_NUM);
      sqlite3_bind_int(ins, 7, vox::ALB.YEAR_RELEA);
      sqlite3_bind_text(ins, 8, vox::ALB.REORDER, 1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 9, vox::ALB.NOTES, 160, SQLITE_TRANSIENT);
      Check(sqlite3_step(ins), db, SQLITE_DONE);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    Check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db);
    std::printf("written in %.1f s\n", Ms(Clock::now() - a) / 1000);
  }

  // ---- The recording list: Load and the first page, through EDAD_ALB --------
  vox::test::FakeConsole con;
  vox::screen::Facility facility(&con);
  vox::screen::SetFacility(&facility);
  vox::maintenance::EdadCalls() = {&Chooser, &NoForm};
  std::string first_row;
  // Each run queues one Ctrl+Esc and then calls EDAD_ALB. The text of one screen row is kept to
  // print afterwards as a check that the list was drawn.
  const double list_ms = MedianMs(runs, [&] {
    con.Keys({vox::key::kCtrlEsc});  // read once the first page waits for a key
    vox::EDAD_ALB();
    first_row = vox::test::RowText(con.cells(), 8, 5, 69);
  });
  // Read after the runs, so it gives the table size from the last Load.
  const size_t table_bytes = vox::maintenance::LastListTableBytes();
  // load-only stops here, after the timed Loads, with nothing compared.
  if (argc > 4 && std::strcmp(argv[4], "load-only") == 0) {
    std::printf("EDAD_ALB Load + first page: %.2f ms (median of %d)\n", list_ms, runs);
    return 0;
  }

  // ---- The store's part: the record-number pass alone, read as Load reads it
  size_t scanned = 0;
  // Walks order 0 with Next until the error code turns nonzero. The end of the file and any
  // failure both end the pass, and scanned counts the records read before it.
  const double scan_ms = MedianMs(runs, [&] {
    scanned = 0;
    file.SetOrder(0);
    for (;;) {
      file.Next();
      if (vox::store::ErrorCode() != 0) break;
      ++scanned;
    }
  });

  // ---- SQLite: the same entries in the same order, then the first page ------
  auto sqlite_run = [&](const char* sql) {
    sqlite3_stmt* q = nullptr;
    sqlite3_stmt* row = nullptr;
    Check(sqlite3_prepare_v2(db, sql, -1, &q, nullptr), db);
    Check(sqlite3_prepare_v2(db, "SELECT num, artist, album FROM alb WHERE rec=?", -1, &row, nullptr), db);
    std::vector<ListEntry> entries;
    std::string page;
    double ms = MedianMs(runs, [&] {
      entries.clear();
      while (sqlite3_step(q) == SQLITE_ROW) {
        ListEntry e;
        e.record = sqlite3_column_int(q, 0);
        // Artists were stored at exactly 30 bytes, so upper(artist) is 30 bytes too and this copy
        // stays in bounds.
        std::memcpy(e.key, sqlite3_column_text(q, 1), 30);
        e.number = static_cast<int16_t>(sqlite3_column_int(q, 2));
        entries.push_back(e);
      }
      sqlite3_reset(q);
      page.clear();
      for (size_t i = 0; i < 15 && i < entries.size(); ++i) {
        sqlite3_bind_int(row, 1, entries[i].record);
        if (sqlite3_step(row) == SQLITE_ROW) page += reinterpret_cast<const char*>(sqlite3_column_text(row, 1));
        sqlite3_reset(row);
      }
    });
    sqlite3_finalize(q);
    sqlite3_finalize(row);
    if (entries.size() != static_cast<size_t>(kCount)) std::fprintf(stderr, "sqlite gave %zu rows\n", entries.size());
    return ms;
  };
  // SQLite's upper() folds only ASCII letters. The order is folded artist, then number, then
  // record, with rec breaking any tie.
  const char* kQuery =
      "SELECT rec, upper(artist), num FROM alb WHERE type='R' ORDER BY upper(artist), num, rec";
  const double sqlite_ms = sqlite_run(kQuery);
  // The index is built after the unindexed run and dropped after the indexed one. A later run on
  // the same folder therefore times the unindexed query again.
  Check(sqlite3_exec(db, "CREATE INDEX IF NOT EXISTS alb_list ON alb(type, upper(artist), num, rec);",
                     nullptr, nullptr, nullptr),
        db);
  const double sqlite_index_ms = sqlite_run(kQuery);
  Check(sqlite3_exec(db, "DROP INDEX alb_list;", nullptr, nullptr, nullptr), db);

  // ---- Floor: read the data file's bytes, sort the entries in memory ---------
  std::vector<ListEntry> floor_entries;
  // Reads the whole file in one buffer, then walks fixed slots from kSlotBase, each 8 bytes plus
  // kAlbRecordLen. A first byte of kLive marks a live slot, and the record follows those 8 bytes.
  // rec counts slots from 1, and a partial slot at the end is ignored.
  const double floor_ms = MedianMs(runs, [&] {
    int fd = ::open("VOXMERIL.DAT", O_RDONLY);
    struct stat st{};
    fstat(fd, &st);
    std::vector<unsigned char> bytes(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ::close(fd);
    const size_t slot = 8 + vox::kAlbRecordLen;
    floor_entries.clear();
    for (size_t off = vox::store::fmt::kSlotBase, rec = 1; off + slot <= got; off += slot, ++rec) {
      if (bytes[off] != vox::store::fmt::kLive) continue;
      const auto* r = reinterpret_cast<const vox::AlbBuffer*>(bytes.data() + off + 8);
      if (r->REC_TYPE[0] != 'R') continue;
      ListEntry e;
      e.record = static_cast<int32_t>(rec);
      vox::maintenance::FoldArtist(r->GROUP_NAME, e.key);
      e.number = r->TAPE_NUM;
      floor_entries.push_back(e);
    }
    // stable_sort keeps slot order for entries equal in key and number, which matches the rec
    // tie-break of the SQL query.
    std::stable_sort(floor_entries.begin(), floor_entries.end(), [](const ListEntry& a, const ListEntry& b) {
      int c = std::memcmp(a.key, b.key, 30);
      return c != 0 ? c < 0 : a.number < b.number;
    });
  });

  // ---- The same floor with the table's own sort instead of std::stable_sort --
  std::vector<ListEntry> unsorted;
  {
    // The entries in record-number order, as the floor builds them.
    std::vector<ListEntry> by_record = floor_entries;
    // floor_entries ends in key order, so it is sorted back by record. Both sorts below then start
    // from the order the floor first builds.
    std::sort(by_record.begin(), by_record.end(),
              [](const ListEntry& a, const ListEntry& b) { return a.record < b.record; });
    unsorted = std::move(by_record);
  }
  // Each run fills a new table by setting current() and appending, then sorts it, so the appends
  // are timed along with the sort.
  const double table_sort_ms = MedianMs(runs, [&] {
    vox::maintenance::ListTable t;
    for (const ListEntry& e : unsorted) {
      t.current() = e;
      t.Append();
    }
    t.Sort();
  });
  // The copy of the vector is timed along with the sort, just as the table's appends are.
  const double stable_sort_ms = MedianMs(runs, [&] {
    std::vector<ListEntry> v = unsorted;
    std::stable_sort(v.begin(), v.end(), [](const ListEntry& a, const ListEntry& b) {
      int c = std::memcmp(a.key, b.key, 30);
      return c != 0 ? c < 0 : a.number < b.number;
    });
  });

  // ---- The table's update after the form: remove one, append one, sort, find --
  vox::maintenance::ListTable table;
  for (const ListEntry& e : floor_entries) {
    table.current() = e;
    table.Append();
  }
  table.Sort();
  std::mt19937 rng(7);
  const int updates = 200;
  auto u0 = Clock::now();
  for (int i = 0; i < updates; ++i) {
    // rng() % Count() + 1 picks a position in 1..Count. The entry there is removed, and the
    // current entry gets a new folded artist and is appended.
    table.Read(static_cast<int32_t>(rng() % table.Count()) + 1);
    table.RemoveCurrent();
    std::string artist = Artist(rng);
    vox::maintenance::FoldArtist(artist.data(), table.current().key);
    table.Append();
    const int32_t r = table.current().record;
    table.Sort();
    // After the sort the appended entry's record must still be found; 0 means it was not found.
    if (table.FindRecord(r) == 0) std::fprintf(stderr, "lost an entry\n");
  }
  // Milliseconds times 1000 over 200 updates gives microseconds per update.
  const double update_us = Ms(Clock::now() - u0) * 1000 / updates;

  std::printf("recordings: %d of type R; runs: %d (median)\n", kCount, runs);
  std::printf("table update after a change (remove, append, sort, find): %.1f us\n", update_us);
  std::printf("first row:  %s\n", first_row.c_str());
  std::printf("EDAD_ALB Load + first page:         %8.2f ms\n", list_ms);
  std::printf("  of which the store's pass (Next):  %8.2f ms  (%zu records)\n", scan_ms, scanned);
  std::printf("SQLite 3 select+sort + first page:  %8.2f ms\n", sqlite_ms);
  std::printf("SQLite 3 with covering index:       %8.2f ms\n", sqlite_index_ms);
  std::printf("floor (read bytes, sort in memory): %8.2f ms  (%zu entries)\n", floor_ms, floor_entries.size());
  std::printf(
      "sorting %zu entries: std::stable_sort %.2f ms, the list table (append and sort) %.2f ms\n",
      unsorted.size(), stable_sort_ms, table_sort_ms);
  // A ratio above 1 means the recording list took longer than the other way.
  std::printf("list / SQLite: %.2f   list / SQLite indexed: %.2f   list / floor: %.2f\n", list_ms / sqlite_ms,
              list_ms / sqlite_index_ms, list_ms / floor_ms);
  // Subtracting the store's pass leaves roughly what Load does beyond reading the records, set
  // against the floor.
  std::printf("list without the store's pass / floor: %.2f\n", (list_ms - scan_ms) / floor_ms);
  std::printf("list table: %zu bytes (%.1f KiB) for %d entries of %zu bytes\n", table_bytes, table_bytes / 1024.0,
              kCount, sizeof(ListEntry));
  sqlite3_close(db);
  file.Close();
  return 0;
}
