// The recording store against SQLite on the same data: durable adds (each its own
// locked operation), an ordered scan of ALB:GRP_KEY (first and second pass), gets
// by record number, puts and deletes. Usage: store_bench [records] [folder]
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "catalogue/files.h"
#include "catalogue/records.h"
#include "store/file.h"

using namespace vox;
using namespace vox::store;
using Clock = std::chrono::steady_clock;

namespace {

double Secs(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void SetText(char* dst, size_t w, const std::string& s) {
  std::memset(dst, ' ', w);
  std::memcpy(dst, s.data(), std::min(w, s.size()));
}

std::string Artist(std::mt19937& rng) {
  static const char* names[] = {"Beatles", "abba", "Zappa", "Miles Davis", "Bach", "Kraftwerk", "Queen", "Prince"};
  return std::string(names[rng() % 8]) + " " + std::to_string(rng() % 500);
}

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql, err);
    std::exit(1);
  }
}

struct Result {
  double adds, scan, rescan, gets, puts, dels;
};

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 32767;
  std::string base = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
  std::string dir = base + "/voxbench." + std::to_string(getpid());
  std::filesystem::create_directories(dir + "/vox");
  std::filesystem::create_directories(dir + "/sql");
  const int kGets = std::min(n, 20000), kPuts = std::min(n, 2000), kDels = std::min(n, 2000);
  Result v{}, s{};

  {
    AlbBuffer b{};
    DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir + "/vox");
    f.Create();
    f.Open();
    std::mt19937 rng(1);
    auto t0 = Clock::now();
    for (int i = 1; i <= n; ++i) {
      b.TAPE_NUM = int16_t(i);
      b.REC_TYPE[0] = "RTCV"[i % 4];
      SetText(b.GROUP_NAME, 30, Artist(rng));
      SetText(b.ALBUM_NAME, 30, "Recording " + std::to_string(rng() % 9999));
      SetText(b.ORDER_NUM, 12, "ORD" + std::to_string(i));
      b.YEAR_RELEA = int16_t(1950 + i % 70);
      b.REORDER[0] = 'N';
      SetText(b.NOTES, 160, "notes of " + std::to_string(i));
      f.Add();
      if (ErrorCode()) return std::fprintf(stderr, "add failed %d\n", ErrorCode()), 1;
    }
    v.adds = n / Secs(t0);
    t0 = Clock::now();
    int seen = 0;
    f.SetOrder(2);
    while (!f.Eof()) {
      f.Next();
      ++seen;
    }
    v.scan = seen / Secs(t0);
    if (seen != n) return std::fprintf(stderr, "scan saw %d\n", seen), 1;
    // The same pass again: nothing changed, so the store serves it from the blocks
    // the first pass read.
    t0 = Clock::now();
    seen = 0;
    f.SetOrder(2);
    while (!f.Eof()) {
      f.Next();
      ++seen;
    }
    v.rescan = seen / Secs(t0);
    t0 = Clock::now();
    for (int i = 0; i < kGets; ++i) f.Get(int32_t(1 + rng() % unsigned(n)));
    v.gets = kGets / Secs(t0);
    t0 = Clock::now();
    for (int i = 0; i < kPuts; ++i) {
      f.Get(int32_t(1 + (i * 7919) % n));
      SetText(b.GROUP_NAME, 30, Artist(rng));
      f.Put();
    }
    v.puts = kPuts / Secs(t0);
    t0 = Clock::now();
    for (int i = 0; i < kDels; ++i) {
      f.Get(int32_t(1 + (i * 104729) % n));
      f.Delete();
    }
    v.dels = kDels / Secs(t0);
  }

  {
    sqlite3* db;
    sqlite3_open((dir + "/sql/alb.db").c_str(), &db);
    Exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
    Exec(db,
         "CREATE TABLE alb(rn INTEGER PRIMARY KEY, tape_num INTEGER, rec_type TEXT, group_name TEXT,"
         " album_name TEXT, order_num TEXT, year INTEGER, reorder TEXT, notes TEXT);"
         "CREATE UNIQUE INDEX num_key ON alb(tape_num);"
         "CREATE INDEX grp_key ON alb(upper(group_name), tape_num);"
         "CREATE INDEX album_key ON alb(album_name);");
    sqlite3_stmt *ins, *scan, *get, *put, *del;
    sqlite3_prepare_v2(db, "INSERT INTO alb VALUES(NULL,?,?,?,?,?,?,?,?)", -1, &ins, nullptr);
    sqlite3_prepare_v2(db, "SELECT * FROM alb ORDER BY upper(group_name), tape_num", -1, &scan, nullptr);
    sqlite3_prepare_v2(db, "SELECT * FROM alb WHERE rn=?", -1, &get, nullptr);
    sqlite3_prepare_v2(db, "UPDATE alb SET group_name=? WHERE rn=?", -1, &put, nullptr);
    sqlite3_prepare_v2(db, "DELETE FROM alb WHERE rn=?", -1, &del, nullptr);
    std::mt19937 rng(1);
    auto t0 = Clock::now();
    for (int i = 1; i <= n; ++i) {
      Exec(db, "BEGIN IMMEDIATE");
      std::string a = Artist(rng), r = "Recording " + std::to_string(rng() % 9999), o = "ORD" + std::to_string(i),
                  nt = "notes of " + std::to_string(i);
      sqlite3_bind_int(ins, 1, i);
      sqlite3_bind_text(ins, 2, "RTCV" + i % 4, 1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 3, a.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 4, r.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 5, o.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(ins, 6, 1950 + i % 70);
      sqlite3_bind_text(ins, 7, "N", 1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 8, nt.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(ins) != SQLITE_DONE) return std::fprintf(stderr, "insert failed\n"), 1;
      sqlite3_reset(ins);
      Exec(db, "COMMIT");
    }
    s.adds = n / Secs(t0);
    t0 = Clock::now();
    int seen = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      ++seen;
      (void)sqlite3_column_text(scan, 3);
    }
    sqlite3_reset(scan);
    s.scan = seen / Secs(t0);
    t0 = Clock::now();
    seen = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      ++seen;
      (void)sqlite3_column_text(scan, 3);
    }
    sqlite3_reset(scan);
    s.rescan = seen / Secs(t0);
    t0 = Clock::now();
    for (int i = 0; i < kGets; ++i) {
      sqlite3_bind_int(get, 1, int(1 + rng() % unsigned(n)));
      sqlite3_step(get);
      (void)sqlite3_column_text(get, 3);
      sqlite3_reset(get);
    }
    s.gets = kGets / Secs(t0);
    t0 = Clock::now();
    for (int i = 0; i < kPuts; ++i) {
      Exec(db, "BEGIN IMMEDIATE");
      std::string a = Artist(rng);
      sqlite3_bind_text(put, 1, a.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(put, 2, 1 + (i * 7919) % n);
      sqlite3_step(put);
      sqlite3_reset(put);
      Exec(db, "COMMIT");
    }
    s.puts = kPuts / Secs(t0);
    t0 = Clock::now();
    for (int i = 0; i < kDels; ++i) {
      Exec(db, "BEGIN IMMEDIATE");
      sqlite3_bind_int(del, 1, 1 + (i * 104729) % n);
      sqlite3_step(del);
      sqlite3_reset(del);
      Exec(db, "COMMIT");
    }
    s.dels = kDels / Secs(t0);
    for (auto* st : {ins, scan, get, put, del}) sqlite3_finalize(st);
    sqlite3_close(db);
  }
  std::filesystem::remove_all(dir);

  std::printf("| Operation (%d records) | VOXMERIL ops/s | SQLite ops/s | ratio |\n|---|---:|---:|---:|\n", n);
  auto row = [](const char* what, double a, double b) {
    std::printf("| %s | %.0f | %.0f | %.2f |\n", what, a, b, a / b);
  };
  row("add (durable, locked, one operation each)", v.adds, s.adds);
  row("ordered scan of ALB:GRP_KEY (records/s)", v.scan, s.scan);
  row("the same scan again (records/s)", v.rescan, s.rescan);
  row("get by record number", v.gets, s.gets);
  row("put (durable)", v.puts, s.puts);
  row("delete (durable)", v.dels, s.dels);
  return 0;
}
