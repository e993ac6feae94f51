// The recording store against the disk's floor and SQLite, in one run on one file
// system. Durable adds, puts and deletes (each its own locked operation, one
// sync each at best) against a loop of one small overwrite and one fdatasync
// (the floor) and against SQLite with journal_mode=DELETE and with WAL, both
// synchronous=FULL; the system calls the store makes per operation, counted
// through the Env; and reads: the ordered pass over ALB:GRP_KEY after the
// station's own adds, again, and the first pass of another station (a new
// process) after them, against SQLite's first pass in the same connection and
// in a new process; gets by record number.
//
// Each phase is marked by a write to descriptor -1 ("vox-phase NAME OPS"), so
// that `strace -f` of a run can count the system calls of each phase (the
// runner bench/run.sh does).
//
// Usage: store_bench [records] [folder] [store-only]
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sqlite_alb.h"
#include "catalogue/files.h"
#include "catalogue/records.h"
#include "counting_env.h"
#include "store/file.h"
#include "support/records.h"

using namespace vox;
using namespace vox::store;
using Clock = std::chrono::steady_clock;
using vox::bench::CountingEnv;
using vox::bench::SysCounts;
using vox::test::SetText;

using vox::bench::Exec;
using vox::bench::kAlbSchema;

namespace {

double Secs(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A mark in an strace of the run: the phase that starts and its operations.
void Phase(const std::string& name, int ops) {
  std::string m = "vox-phase " + name + " " + std::to_string(ops);
  if (::write(-1, m.data(), m.size()) < 0) {
    // The write fails by design; only its trace matters.
  }
}

std::string Artist(std::mt19937& rng) {
  static const char* names[] = {"Beatles", "abba",      "Zappa", "Miles Davis",
                                "Bach",    "Kraftwerk", "Queen", "Prince"};
  return std::string(names[rng() % 8]) + " " + std::to_string(rng() % 500);
}

// Runs fn in a new process and returns the number it reports (records/s), so
// that the pass is made by a station that did not make the adds.
double InOtherProcess(const std::function<double()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    double r = fn();
    if (::write(fds[1], &r, sizeof r) != sizeof r) ::_exit(1);
    ::_exit(0);
  }
  ::close(fds[1]);
  double r = 0;
  if (::read(fds[0], &r, sizeof r) != sizeof r) {
    std::fprintf(stderr, "the other station's pass failed\n");
    std::exit(1);
  }
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return r;
}

// The floor of a durable operation on this file system: one write of `bytes`
// (128: a small one) and one fdatasync, `ops` times, overwriting a
// preallocated block (append: growing the file instead).
double SyncFloor(const std::string& path, int ops, bool append, const char* when,
                 size_t bytes = 128) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::exit(1);
  std::vector<char> block(1 << 20, 'x');
  if (!append && ::pwrite(fd, block.data(), block.size(), 0) != static_cast<ssize_t>(block.size()))
    std::exit(1);
  ::fsync(fd);
  Phase(std::string(append        ? "floor-append-"
                    : bytes > 128 ? "floor-large-"
                                  : "floor-overwrite-") +
            when,
        ops);
  auto t0 = Clock::now();
  for (int i = 0; i < ops; ++i) {
    off_t off = append ? off_t(i * bytes) : off_t(i % 64) * 16384;
    if (::pwrite(fd, block.data(), bytes, off) != ssize_t(bytes) || ::fdatasync(fd) != 0)
      std::exit(1);
  }
  double r = ops / Secs(t0);
  Phase("idle", 0);
  ::close(fd);
  ::unlink(path.c_str());
  return r;
}

struct Durable {
  double adds_all = 0, adds_last = 0, puts = 0, dels = 0;
};

struct Reads {
  double first = 0, again = 0, other = 0, gets = 0;
};

struct Ours {
  Durable d;
  Reads r;
  SysCounts add, put, del, other_pass;
  double other_open_ms = 0;  // the other station's open of the files before its pass
};

// Record i's fields, the same on every side.
struct Fields {
  std::string artist, name, order, notes;
};
Fields MakeFields(std::mt19937& rng, int i) {
  Fields f;
  f.artist = Artist(rng);
  f.name = "Recording " + std::to_string(rng() % 9999);
  f.order = "ORD" + std::to_string(i);
  f.notes = "notes of " + std::to_string(i);
  return f;
}

int64_t PassOurs(DataFile& f) {
  int64_t seen = 0;
  f.SetOrder(catalogue::kGrpKey);
  while (!f.Eof()) {
    f.Next();
    ++seen;
  }
  return seen;
}

Ours RunOurs(const std::string& dir, int n, int last, int gets, int puts, int dels) {
  Ours o;
  CountingEnv env;
  AlbBuffer b{};
  DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir, &env);
  f.Create();
  f.Open();
  std::mt19937 rng(1);
  Phase("vox-add", n);
  SysCounts c0 = env.counts;
  auto t0 = Clock::now();
  Clock::time_point tl = t0;
  for (int i = 1; i <= n; ++i) {
    if (i == n - last + 1) tl = Clock::now();
    Fields x = MakeFields(rng, i);
    b.TAPE_NUM = int16_t(i);
    b.REC_TYPE[0] = "RTCV"[i % 4];
    SetText(b.GROUP_NAME, 30, x.artist);
    SetText(b.ALBUM_NAME, 30, x.name);
    SetText(b.ORDER_NUM, 12, x.order);
    b.YEAR_RELEA = int16_t(1950 + i % 70);
    b.REORDER[0] = 'N';
    SetText(b.NOTES, 160, x.notes);
    f.Add();
    if (ErrorCode()) std::fprintf(stderr, "add failed %d\n", ErrorCode()), std::exit(1);
  }
  o.d.adds_all = n / Secs(t0);
  o.d.adds_last = last / Secs(tl);
  o.add = env.counts - c0;

  Phase("vox-pass-own", n);
  t0 = Clock::now();
  int64_t seen = PassOurs(f);
  o.r.first = seen / Secs(t0);
  if (seen != n)
    std::fprintf(stderr, "pass saw %lld\n", static_cast<long long>(seen)), std::exit(1);
  Phase("vox-pass-again", n);
  t0 = Clock::now();
  seen = PassOurs(f);
  o.r.again = seen / Secs(t0);

  // Another station: a new process that opens the files after the adds.
  SysCounts* other_counts = &o.other_pass;
  int cfd[2];
  if (::pipe(cfd) != 0) std::exit(1);
  o.r.other = InOtherProcess([&] {
    CountingEnv env2;
    AlbBuffer b2{};
    DataFile g(catalogue::AlbDecl(), b2.record(), b2.NOTES, dir, &env2);
    auto t_open = Clock::now();
    g.Open();
    double open_ms = Secs(t_open) * 1000;
    if (::write(cfd[1], &open_ms, sizeof open_ms) != sizeof open_ms) ::_exit(1);
    Phase("vox-pass-other", n);
    SysCounts s0 = env2.counts;
    auto t = Clock::now();
    int64_t got = PassOurs(g);
    double r = got / Secs(t);
    Phase("idle", 0);
    SysCounts d = env2.counts - s0;
    if (::write(cfd[1], &d, sizeof d) != sizeof d) ::_exit(1);
    return got == n ? r : 0.0;
  });
  if (::read(cfd[0], &o.other_open_ms, sizeof o.other_open_ms) != sizeof o.other_open_ms ||
      ::read(cfd[0], other_counts, sizeof *other_counts) != sizeof *other_counts)
    std::exit(1);
  ::close(cfd[0]);
  ::close(cfd[1]);

  Phase("vox-get", gets);
  t0 = Clock::now();
  for (int i = 0; i < gets; ++i) f.Get(int32_t(1 + rng() % unsigned(n)));
  o.r.gets = gets / Secs(t0);

  Phase("vox-put", puts);
  c0 = env.counts;
  t0 = Clock::now();
  for (int i = 0; i < puts; ++i) {
    f.Get(int32_t(1 + (i * 7919) % n));
    SetText(b.GROUP_NAME, 30, Artist(rng));
    f.Put();
  }
  o.d.puts = puts / Secs(t0);
  o.put = env.counts - c0;

  Phase("vox-delete", dels);
  c0 = env.counts;
  t0 = Clock::now();
  for (int i = 0; i < dels; ++i) {
    f.Get(int32_t(1 + (i * 104729) % n));
    f.Delete();
  }
  o.d.dels = dels / Secs(t0);
  o.del = env.counts - c0;
  Phase("idle", 0);
  f.Close();
  return o;
}

const char* kScanSql = "SELECT * FROM alb ORDER BY upper(group_name), tape_num";

int64_t PassSql(sqlite3* db) {
  sqlite3_stmt* scan;
  sqlite3_prepare_v2(db, kScanSql, -1, &scan, nullptr);
  int64_t seen = 0;
  while (sqlite3_step(scan) == SQLITE_ROW) {
    ++seen;
    (void)sqlite3_column_text(scan, 3);
  }
  sqlite3_finalize(scan);
  return seen;
}

void Pragmas(sqlite3* db, bool wal) {
  Exec(db, wal ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
               : "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
}

// SQLite on the same records: the first n - last rows in one transaction
// (untimed), the last `last` rows one durable transaction each, then the reads
// and the durable puts and deletes.
struct Sql {
  Durable d;
  Reads r;
};

Sql RunSql(const std::string& path, bool wal, int n, int last, int gets, int puts, int dels,
           bool reads) {
  const std::string tag = wal ? "sql-wal-" : "sql-delete-";
  Sql s;
  sqlite3* db;
  sqlite3_open(path.c_str(), &db);
  Pragmas(db, wal);
  Exec(db, kAlbSchema);
  sqlite3_stmt *ins, *get, *put, *del;
  sqlite3_prepare_v2(db, "INSERT INTO alb VALUES(NULL,?,?,?,?,?,?,?,?)", -1, &ins, nullptr);
  sqlite3_prepare_v2(db, "SELECT * FROM alb WHERE rn=?", -1, &get, nullptr);
  sqlite3_prepare_v2(db, "UPDATE alb SET group_name=? WHERE rn=?", -1, &put, nullptr);
  sqlite3_prepare_v2(db, "DELETE FROM alb WHERE rn=?", -1, &del, nullptr);
  std::mt19937 rng(1);
  auto insert = [&](int i) {
    Fields x = MakeFields(rng, i);
    sqlite3_bind_int(ins, 1, i);
    sqlite3_bind_text(ins, 2, "RTCV" + i % 4, 1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, x.artist.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 4, x.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 5, x.order.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 6, 1950 + i % 70);
    sqlite3_bind_text(ins, 7, "N", 1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 8, x.notes.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(ins) != SQLITE_DONE) std::fprintf(stderr, "insert failed\n"), std::exit(1);
    sqlite3_reset(ins);
  };
  Exec(db, "BEGIN IMMEDIATE");
  for (int i = 1; i <= n - last; ++i) insert(i);
  Exec(db, "COMMIT");
  Phase(tag + "add", last);
  auto t0 = Clock::now();
  for (int i = n - last + 1; i <= n; ++i) {
    Exec(db, "BEGIN IMMEDIATE");
    insert(i);
    Exec(db, "COMMIT");
  }
  s.d.adds_last = last / Secs(t0);

  if (reads) {
    Phase(tag + "pass-own", n);
    t0 = Clock::now();
    int64_t seen = PassSql(db);
    s.r.first = seen / Secs(t0);
    Phase(tag + "pass-again", n);
    t0 = Clock::now();
    seen = PassSql(db);
    s.r.again = seen / Secs(t0);
  }
  // Another connection in a new process, after this one's inserts.
  s.r.other = InOtherProcess([&] {
    sqlite3* db2;
    sqlite3_open(path.c_str(), &db2);
    Pragmas(db2, wal);
    Phase(tag + "pass-other", n);
    auto t = Clock::now();
    int64_t got = PassSql(db2);
    double r = got / Secs(t);
    Phase("idle", 0);
    sqlite3_close(db2);
    return got == n ? r : 0.0;
  });
  if (reads) {
    Phase(tag + "get", gets);
    t0 = Clock::now();
    for (int i = 0; i < gets; ++i) {
      sqlite3_bind_int(get, 1, int(1 + rng() % unsigned(n)));
      sqlite3_step(get);
      (void)sqlite3_column_text(get, 3);
      sqlite3_reset(get);
    }
    s.r.gets = gets / Secs(t0);
  }
  Phase(tag + "put", puts);
  t0 = Clock::now();
  for (int i = 0; i < puts; ++i) {
    Exec(db, "BEGIN IMMEDIATE");
    std::string a = Artist(rng);
    sqlite3_bind_text(put, 1, a.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(put, 2, 1 + (i * 7919) % n);
    sqlite3_step(put);
    sqlite3_reset(put);
    Exec(db, "COMMIT");
  }
  s.d.puts = puts / Secs(t0);
  Phase(tag + "delete", dels);
  t0 = Clock::now();
  for (int i = 0; i < dels; ++i) {
    Exec(db, "BEGIN IMMEDIATE");
    sqlite3_bind_int(del, 1, 1 + (i * 104729) % n);
    sqlite3_step(del);
    sqlite3_reset(del);
    Exec(db, "COMMIT");
  }
  s.d.dels = dels / Secs(t0);
  Phase("idle", 0);
  for (auto* st : {ins, get, put, del}) sqlite3_finalize(st);
  sqlite3_close(db);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = std::clamp(argc > 1 ? std::atoi(argv[1]) : 32767, 100, 32767);
  std::string base = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
  std::string dir = base + "/voxbench." + std::to_string(getpid());
  std::filesystem::create_directories(dir + "/vox");
  std::filesystem::create_directories(dir + "/sql");
  // SQLite's durable adds are timed over the last rows only (they cost the same
  // per row from a few thousand rows on, and take a minute for all 32,767);
  // the store's adds over all rows and, for the ratio, over the same last rows.
  const int last = std::min(n, 2000), gets = std::min(n, 20000), puts = std::min(n, 2000),
            dels = std::min(n, 2000), floor_ops = 2000;
  // SQLite's puts and deletes: fewer, as with journal_mode=DELETE they take
  // several syncs each.
  const int sql_puts = std::min(n, 1000), sql_dels = std::min(n, 1000);

  const double floor1 = SyncFloor(dir + "/floor", floor_ops, false, "before");
  const double append1 = SyncFloor(dir + "/append", floor_ops, true, "before");
  // One write as large as an add's journal entry (three key pages and the
  // record; about 13 KB) and one fdatasync.
  const double large1 = SyncFloor(dir + "/large", floor_ops, false, "before", 13000);
  const Ours v = RunOurs(dir + "/vox", n, last, gets, puts, dels);
  // "store-only" leaves SQLite out (for profiling the store alone).
  const bool store_only = argc > 3 && std::strcmp(argv[3], "store-only") == 0;
  const Sql sd =
      store_only ? Sql{}
                 : RunSql(dir + "/sql/delete.db", false, n, last, gets, sql_puts, sql_dels, true);
  const Sql sw = store_only
                     ? Sql{}
                     : RunSql(dir + "/sql/wal.db", true, n, last, gets, sql_puts, sql_dels, false);
  // The floor again at the end: the disk's speed drifts on a shared machine,
  // and the better of the two is the floor.
  const double floor = std::max(floor1, SyncFloor(dir + "/floor", floor_ops, false, "after"));
  const double append = std::max(append1, SyncFloor(dir + "/append", floor_ops, true, "after"));
  const double large =
      std::max(large1, SyncFloor(dir + "/large", floor_ops, false, "after", 13000));
  std::filesystem::remove_all(dir);

  std::printf(
      "Durable operations, operations per second (%d records; floor: %d x one 128-byte overwrite "
      "of a "
      "preallocated block and fdatasync, the better of a loop before and after; the same with a "
      "13,000-byte "
      "overwrite: %.0f/s; a 128-byte append and fdatasync: %.0f/s)\n\n",
      n, floor_ops, large, append);
  std::printf(
      "| Operation | VOXMERIL | floor | VOXMERIL / floor | SQLite DELETE | SQLite WAL | "
      "VOXMERIL / DELETE | VOXMERIL / WAL |\n|---|---:|---:|---:|---:|---:|---:|---:|\n");
  auto drow = [&](const char* what, double a, double d, double w) {
    std::printf("| %s | %.0f | %.0f | %.2f | %.0f | %.0f | %.2f | %.2f |\n", what, a, floor,
                a / floor, d, w, a / d, a / w);
  };
  std::printf("| add, all %d from empty | %.0f | %.0f | %.2f | | | | |\n", n, v.d.adds_all, floor,
              v.d.adds_all / floor);
  char what[64];
  std::snprintf(what, sizeof what, "add, the last %d", last);
  drow(what, v.d.adds_last, sd.d.adds_last, sw.d.adds_last);
  drow("put", v.d.puts, sd.d.puts, sw.d.puts);
  drow("delete", v.d.dels, sd.d.dels, sw.d.dels);

  std::printf(
      "\nThe store's calls of the system per operation, counted through its Env (checkpoints "
      "included)\n\n");
  std::printf(
      "| Operation | fdatasync, all | of the journal | of other files | pwrite | bytes written | "
      "pread | "
      "fcntl (locks) | fstat | ftruncate | other "
      "|\n|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  auto crow = [](const char* what, const SysCounts& c, int ops) {
    double k = 1.0 / ops;
    using S = SysCounts;
    std::printf("| %s | %.3f | %.3f | %.3f | %.3f | %.0f | %.3f | %.3f | %.3f | %.3f | %.3f |\n",
                what, (c.calls[S::kSync] + c.calls[S::kSyncFiles]) * k, c.calls[S::kSync] * k,
                c.calls[S::kSyncFiles] * k, c.calls[S::kWrite] * k, c.written_bytes * k,
                c.calls[S::kRead] * k, c.calls[S::kLock] * k, c.calls[S::kStat] * k,
                c.calls[S::kTruncate] * k, c.calls[S::kOther] * k);
  };
  crow("add", v.add, n);
  crow("put", v.put, puts);
  crow("delete", v.del, dels);
  crow("first pass of another station (per record)", v.other_pass, n);

  std::printf(
      "\nWhere an operation's time goes: microseconds per operation in each kind of call, and the "
      "rest "
      "(the store's own work between the calls)\n\n");
  std::printf(
      "| Operation | total | fdatasync of the journal | fdatasync of other files | pwrite | pread "
      "| "
      "fcntl (locks) | fstat | ftruncate | other | rest "
      "|\n|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  auto trow = [](const char* what, const SysCounts& c, int ops, double per_second) {
    const double total = 1e6 / per_second;
    double rest = total;
    std::printf("| %s | %.1f |", what, total);
    for (int k = 0; k < SysCounts::kKinds; ++k) {
      const double us = c.ns[k] / 1e3 / ops;
      rest -= us;
      std::printf(" %.1f |", us);
    }
    std::printf(" %.1f |\n", rest);
  };
  trow("add", v.add, n, v.d.adds_all);
  trow("put", v.put, puts, v.d.puts);
  trow("delete", v.del, dels, v.d.dels);
  std::printf("| first pass of another station (per record) | %.3f |", 1e6 / v.r.other);
  {
    double rest = 1e6 / v.r.other;
    for (int k = 0; k < SysCounts::kKinds; ++k) {
      const double us = v.other_pass.ns[k] / 1e3 / n;
      rest -= us;
      std::printf(" %.3f |", us);
    }
    std::printf(" %.3f |\n", rest);
  }

  std::printf("\nReads, records per second (%d records; SQLite: the DELETE database, `%s`)\n\n", n,
              kScanSql);
  std::printf("| Read | VOXMERIL | SQLite | ratio |\n|---|---:|---:|---:|\n");
  auto rrow = [](const char* what, double a, double b) {
    std::printf("| %s | %.0f | %.0f | %.2f |\n", what, a, b, a / b);
  };
  rrow("pass over ALB:GRP_KEY, first after the station's own adds", v.r.first, sd.r.first);
  rrow("the same pass again", v.r.again, sd.r.again);
  rrow("first pass in another station (new process) after the adds", v.r.other, sd.r.other);
  rrow("the same, SQLite in WAL mode", v.r.other, sw.r.other);
  rrow("get by record number", v.r.gets, sd.r.gets);
  std::printf("\nThe other station's open of the files before its pass: %.1f ms\n",
              v.other_open_ms);
  return 0;
}
