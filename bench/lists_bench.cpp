// The master list of 32,767 recordings printed to a file, against SQLite 3
// reading the same recordings in the same order (artist without regard to case,
// then recording number) and formatting the same lines.
//
// Both runs go through the same list report and printer into a file; the only
// difference is where the recordings come from: the recording file through
// ALB:GRP_KEY, or an indexed SQLite table. A first pass with a fixed clock
// checks that the two files are byte for byte the same.
//
// The floor: the same bytes written into a new file in one write.
//
// Usage: lists_bench [recordings] [runs] [memory]
// With "memory" only the from-memory list and the floor are timed (for a profile
// of the report and the printer alone).
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "median.h"
#include "catalogue/files.h"
#include "catalogue/globals.h"
#include "catalogue/records.h"
#include "lists/procedures.h"
#include "lists/report.h"
#include "platform/clock.h"
#include "store/file.h"

namespace fs = std::filesystem;
using namespace vox;

using vox::bench::Median;

namespace {

struct Row {
  int16_t num;
  char type;
  std::string group, album, order;
  int16_t year;
  char reorder;
};

std::string Field(const std::string& s, size_t n) {
  std::string r = s.substr(0, n);
  r.resize(n, ' ');
  return r;
}

std::vector<Row> MakeRows(int n) {
  std::mt19937 rng(1988);
  const char* types = "RTCV";
  std::vector<std::string> artists;
  for (int i = 0; i < 2500; ++i) {
    std::string a = "Artist " + std::to_string(rng() % 100000);
    if (i % 7 == 0)
      for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (i % 11 == 0)
      for (char& c : a) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    artists.push_back(a);
  }
  std::vector<int> nums(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) nums[static_cast<size_t>(i)] = i + 1;
  std::shuffle(nums.begin(), nums.end(), rng);
  std::vector<Row> rows;
  for (int i = 0; i < n; ++i) {
    Row r;
    r.num = static_cast<int16_t>(nums[static_cast<size_t>(i)]);
    r.type = types[rng() % 4];
    r.group = Field(artists[rng() % artists.size()], 30);
    r.album = Field("Recording " + std::to_string(rng() % 1000000), 30);
    r.order = Field("CLUB-" + std::to_string(rng() % 100000), 12);
    r.year = static_cast<int16_t>(1950 + rng() % 75);
    r.reorder = rng() % 10 == 0 ? 'Y' : 'N';
    rows.push_back(r);
  }
  return rows;
}

void ToBuffer(const Row& r) {
  std::memset(&ALB, ' ', sizeof ALB);
  ALB.TAPE_NUM = r.num;
  ALB.REC_TYPE[0] = r.type;
  std::memcpy(ALB.GROUP_NAME, r.group.data(), 30);
  std::memcpy(ALB.ALBUM_NAME, r.album.data(), 30);
  std::memcpy(ALB.ORDER_NUM, r.order.data(), 12);
  ALB.YEAR_RELEA = r.year;
  ALB.REORDER[0] = r.reorder;
}

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

// The same recordings from an SQLite table, in the order of an index on
// (artist without regard to case, recording number).
class SqliteSource final : public lists::RecordSource {
 public:
  explicit SqliteSource(sqlite3* db) : db_(db) {
    Check(sqlite3_prepare_v2(db_,
                             "SELECT tape_num, rec_type, group_name, album_name, order_num, "
                             "year_relea, reorder FROM alb "
                             "ORDER BY group_name COLLATE NOCASE, tape_num",
                             -1, &stmt_, nullptr),
          db_, "prepare");
  }
  ~SqliteSource() override { sqlite3_finalize(stmt_); }
  void Start() override {
    sqlite3_reset(stmt_);
    Step();
  }
  bool Eof() override { return !have_row_; }
  bool Next() override {
    if (!have_row_) return false;
    ALB.TAPE_NUM = static_cast<int16_t>(sqlite3_column_int(stmt_, 0));
    Copy(ALB.REC_TYPE, 1, 1);
    Copy(ALB.GROUP_NAME, 2, 30);
    Copy(ALB.ALBUM_NAME, 3, 30);
    Copy(ALB.ORDER_NUM, 4, 12);
    ALB.YEAR_RELEA = static_cast<int16_t>(sqlite3_column_int(stmt_, 5));
    Copy(ALB.REORDER, 6, 1);
    Step();
    return true;
  }

 private:
  void Step() {
    int rc = sqlite3_step(stmt_);
    Check(rc, db_, "step");
    have_row_ = rc == SQLITE_ROW;
  }
  void Copy(char* dst, int col, int n) {
    const void* p = sqlite3_column_blob(stmt_, col);
    int len = std::min(n, sqlite3_column_bytes(stmt_, col));
    std::memset(dst, ' ', static_cast<size_t>(n));
    if (p) std::memcpy(dst, p, static_cast<size_t>(len));
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  bool have_row_ = false;
};

// The recordings already in order in memory: what the list report and the
// printer cost by themselves. Each recording is handed to the list as the
// store hands it, in ALB: its 78-byte record (every field the lists print),
// from one array in order. With 'whole' set, the 238-byte buffer with the
// notes (which no list prints) is copied instead, from an array three times
// the size.
class MemorySource final : public lists::RecordSource {
 public:
  std::vector<AlbBuffer> recs;
  bool whole = false;
  void Load() {
    packed.resize(recs.size() * kAlbRecordLen);
    for (size_t i = 0; i < recs.size(); ++i)
      std::memcpy(&packed[i * kAlbRecordLen], recs[i].record(), kAlbRecordLen);
  }
  void Start() override { pos = 0; }
  bool Eof() override { return pos >= recs.size(); }
  bool Next() override {
    if (whole) {
      ALB = recs[pos++];
    } else {
      std::memcpy(ALB.record(), &packed[pos++ * kAlbRecordLen], kAlbRecordLen);
    }
    return true;
  }

 private:
  std::vector<uint8_t> packed;
  size_t pos = 0;
};

class FixedClock final : public platform::Clock {
 public:
  platform::DateTime Now() override { return {2024, 6, 1, 12, 0, 0}; }
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Prints the master list into 'out' (emptied first); returns the seconds taken.
double PrintTo(const fs::path& out) {
  fs::remove(out);
  ::setenv("VOXMERIL_PRINTER", out.c_str(), 1);
  auto t0 = std::chrono::steady_clock::now();
  PRT_ALL();
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(t1 - t0).count();
}

// Writes the bytes into a new file the way the printer appends to one, in a
// single write; returns the seconds taken.
double WriteOnce(const fs::path& out, const std::string& bytes) {
  fs::remove(out);
  auto t0 = std::chrono::steady_clock::now();
  const int fd = ::open(out.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  size_t done = 0;
  while (fd >= 0 && done < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  if (fd >= 0) ::close(fd);
  auto t1 = std::chrono::steady_clock::now();
  if (done != bytes.size()) {
    std::fprintf(stderr, "the one write failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 32767;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  const bool memory_only = argc > 3 && std::strcmp(argv[3], "memory") == 0;
  char tmpl[] = "/tmp/vox-lists-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  fs::current_path(dir);

  const std::vector<Row> rows = MakeRows(n);

  MemorySource memory;
  {
    std::vector<Row> sorted = rows;
    auto fold = [](std::string s) {
      for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      return s;
    };
    std::sort(sorted.begin(), sorted.end(), [&](const Row& x, const Row& y) {
      std::string fx = fold(x.group), fy = fold(y.group);
      return fx != fy ? fx < fy : x.num < y.num;
    });
    for (const Row& r : sorted) {
      ToBuffer(r);
      memory.recs.push_back(ALB);
    }
    memory.Load();
  }

  // The list's bytes, with a fixed clock; unless only the memory list is timed,
  // the store and SQLite print the very same bytes.
  FixedClock fixed;
  platform::SetClock(&fixed);
  lists::SetRecordSource(&memory);
  PrintTo(dir / "memory.prn");
  const std::string a = Slurp(dir / "memory.prn");
  sqlite3* db = nullptr;
  std::unique_ptr<SqliteSource> sqlite_source;
  if (!memory_only) {
    // The recording file.
    catalogue::AlbFile().Create();
    catalogue::AlbFile().Close();
    catalogue::AlbFile().Open();
    for (const Row& r : rows) {
      ToBuffer(r);
      catalogue::AlbFile().Add();
      if (store::ErrorCode() != 0) {
        std::fprintf(stderr, "add failed: %d\n", store::ErrorCode());
        return 1;
      }
    }

    // The same recordings in SQLite, on disk beside it, with the index of the order.
    Check(sqlite3_open((dir / "alb.db").c_str(), &db), db, "open");
    Check(sqlite3_exec(db,
                       "CREATE TABLE alb (tape_num INTEGER, rec_type BLOB, group_name BLOB, "
                       "album_name BLOB, order_num BLOB, year_relea INTEGER, reorder BLOB);"
                       "BEGIN;",
                       nullptr, nullptr, nullptr),
          db, "create");
    sqlite3_stmt* ins = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO alb VALUES (?,?,?,?,?,?,?)", -1, &ins, nullptr), db,
          "prepare insert");
    for (const Row& r : rows) {
      sqlite3_bind_int(ins, 1, r.num);
      sqlite3_bind_text(ins, 2, &r.type, 1, SQLITE_STATIC);
      sqlite3_bind_text(ins, 3, r.group.data(), 30, SQLITE_STATIC);
      sqlite3_bind_text(ins, 4, r.album.data(), 30, SQLITE_STATIC);
      sqlite3_bind_text(ins, 5, r.order.data(), 12, SQLITE_STATIC);
      sqlite3_bind_int(ins, 6, r.year);
      sqlite3_bind_text(ins, 7, &r.reorder, 1, SQLITE_STATIC);
      Check(sqlite3_step(ins), db, "insert");
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    Check(sqlite3_exec(db,
                       "COMMIT; CREATE INDEX grp_key ON alb (group_name COLLATE NOCASE, tape_num);"
                       "ANALYZE;",
                       nullptr, nullptr, nullptr),
          db, "index");
    sqlite_source = std::make_unique<SqliteSource>(db);

    lists::SetRecordSource(nullptr);
    PrintTo(dir / "store.prn");
    lists::SetRecordSource(sqlite_source.get());
    PrintTo(dir / "sqlite.prn");
    for (const char* name : {"store.prn", "sqlite.prn"}) {
      const std::string b = Slurp(dir / name);
      if (a != b) {
        std::fprintf(stderr, "%s differs (%zu and %zu bytes)\n", name, b.size(), a.size());
        return 1;
      }
    }
  }
  platform::SetClock(nullptr);

  // Timed runs, alternating, with the machine's clock as the program reads it.
  std::vector<double> t_store, t_sqlite, t_memory, t_whole, t_floor;
  for (int i = 0; i < runs; ++i) {
    t_floor.push_back(WriteOnce(dir / "floor.prn", a));
    lists::SetRecordSource(&memory);
    t_memory.push_back(PrintTo(dir / "memory.prn"));
    memory.whole = true;
    t_whole.push_back(PrintTo(dir / "memory.prn"));
    memory.whole = false;
    if (memory_only) continue;
    lists::SetRecordSource(nullptr);
    t_store.push_back(PrintTo(dir / "store.prn"));
    lists::SetRecordSource(sqlite_source.get());
    t_sqlite.push_back(PrintTo(dir / "sqlite.prn"));
  }
  lists::SetRecordSource(nullptr);

  std::printf("recordings            %d\n", n);
  std::printf("list bytes            %zu (%d pages)\n", a.size(), PAGE_NUMBER);
  std::printf("runs                  %d (median)\n", runs);
  if (!memory_only) {
    const double ms_store = Median(t_store) * 1000, ms_sqlite = Median(t_sqlite) * 1000;
    std::printf("recording file        %8.1f ms\n", ms_store);
    std::printf("SQLite 3 (%s)   %8.1f ms\n", sqlite3_libversion(), ms_sqlite);
    std::printf("ratio store/SQLite    %8.2f\n", ms_store / ms_sqlite);
  }
  const double ms_memory = Median(t_memory) * 1000, ms_floor = Median(t_floor) * 1000;
  std::printf("from memory           %8.1f ms  (list report and printer alone)\n", ms_memory);
  std::printf("one write, same bytes %8.1f ms  (the floor)\n", ms_floor);
  std::printf("ratio memory/floor    %8.2f\n", ms_memory / ms_floor);
  const double ms_whole = Median(t_whole) * 1000;
  std::printf("from memory, buffers  %8.1f ms  (the same, each 238-byte buffer copied)\n",
              ms_whole);
  std::printf("ratio buffers/floor   %8.2f\n", ms_whole / ms_floor);
  if (!memory_only)
    std::printf("ratio SQLite/store    %8.2f\n", Median(t_sqlite) / Median(t_store));

  sqlite_source.reset();
  if (db) sqlite3_close(db);
  if (!memory_only) catalogue::AlbFile().Close();
  fs::current_path("/");
  fs::remove_all(dir);
  return 0;
}
