// The file engine close to the disk, in one run on one folder:
//  - the single-sync floor: one small overwrite of an allocated file and one
//    fdatasync, in a loop;
//  - durable add, put and delete (each its own locked operation), with the
//    system calls each makes on average, checkpoints included (a counting Env);
//  - a pass in record order and one in ALB:GRP_KEY order over a warm cache, with
//    the header reads per record;
//  - the first pass over ALB:GRP_KEY in a station after ANOTHER station (a second
//    process) added the records, against SQLite's first pass in a connection
//    after another process's inserts (DELETE journal, FULL sync).
// The floor and the store's operations alternate over the rounds, so that a
// machine whose speed changes meanwhile weighs on both alike; each figure is the
// median of the rounds.
// Usage: engine_bench [records] [rounds] [folder] [all|durable]
// ("durable": the durable operations alone, e.g. under perf)
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "counting_env.h"
#include "median.h"
#include "support/records.h"
#include "sqlite_alb.h"
#include "catalogue/files.h"
#include "catalogue/records.h"
#include "platform/env.h"
#include "store/file.h"

using namespace vox;
using namespace vox::store;
using Clock = std::chrono::steady_clock;
using platform::EnvFile;
using platform::OpenMode;

using vox::bench::Exec;
using vox::bench::kAlbSchema;

using vox::bench::CountingEnv;
using vox::bench::Median;
using vox::bench::SysCounts;
using vox::test::SetText;

namespace {

double Secs(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Calls of a kind since the counts were last cleared; syncs of every file.
int64_t Calls(const SysCounts& c, SysCounts::Kind k) {
  return c.calls[k];
}
int64_t Syncs(const SysCounts& c) {
  return c.calls[SysCounts::kSync] + c.calls[SysCounts::kSyncFiles];
}

std::string Artist(std::mt19937& rng) {
  static const char* names[] = {"Beatles", "abba",      "Zappa", "Miles Davis",
                                "Bach",    "Kraftwerk", "Queen", "Prince"};
  return std::string(names[rng() % 8]) + " " + std::to_string(rng() % 500);
}

void Fill(AlbBuffer& b, int i, std::mt19937& rng) {
  b.TAPE_NUM = int16_t(i);
  b.REC_TYPE[0] = "RTCV"[i % 4];
  SetText(b.GROUP_NAME, 30, Artist(rng));
  SetText(b.ALBUM_NAME, 30, "Recording " + std::to_string(rng() % 9999));
  SetText(b.ORDER_NUM, 12, "ORD" + std::to_string(i));
  b.YEAR_RELEA = int16_t(1950 + i % 70);
  b.REORDER[0] = 'N';
  SetText(b.NOTES, 160, "notes of " + std::to_string(i));
}

// The single-sync floor: one small overwrite of an allocated block and one
// fdatasync, timed in slices between the store's, so that both see the machine
// as it is at the moment.
class Floor {
 public:
  explicit Floor(const std::string& dir) : path_(dir + "/floor") {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    std::memset(buf_, 1, sizeof buf_);
    if (fd_ < 0 || ::pwrite(fd_, buf_, sizeof buf_, 0) != ssize_t(sizeof buf_) ||
        ::fsync(fd_) != 0) {
      std::perror("floor");
      std::exit(1);
    }
  }
  ~Floor() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  void Run(int ops) {
    auto t0 = Clock::now();
    for (int i = 0; i < ops; ++i) {
      buf_[0] = char(i);
      if (::pwrite(fd_, buf_, 64, 0) != 64 || ::fdatasync(fd_) != 0) std::exit(1);
    }
    secs += Secs(t0);
    count += ops;
  }
  double secs = 0;
  long count = 0;

 private:
  std::string path_;
  int fd_;
  char buf_[4096];
};

struct Durable {
  double adds, puts, dels;                 // operations per second
  double add_floor, put_floor, del_floor;  // the floor's, in the slices between
  double add_syncs, put_syncs, del_syncs;  // fdatasync per operation
  double add_writes, add_reads, add_sizes, add_truncs, add_locks;
};

// ops operations op(i), timed in slices of kSlice with the floor's slices in
// between; returns operations per second and sets *floor to the floor's.
template <class Op>
double Interleaved(Floor& fl, int ops, double* floor, Op op) {
  constexpr int kSlice = 50;
  fl.secs = 0;
  fl.count = 0;
  double secs = 0;
  for (int i = 0; i < ops;) {
    fl.Run(kSlice);
    auto t0 = Clock::now();
    for (int k = 0; k < kSlice && i < ops; ++k, ++i) op(i);
    secs += Secs(t0);
  }
  *floor = double(fl.count) / fl.secs;
  return ops / secs;
}

Durable StoreOps(const std::string& dir, int n, int ops, Floor& fl) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  CountingEnv env;
  AlbBuffer b{};
  DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir, &env);
  f.Create();
  f.Open();
  std::mt19937 rng(1);
  // The catalogue up to n - ops records in batches, then ops durable adds.
  std::vector<uint8_t> r(78 * 256);
  std::vector<char> nt(160 * 256);
  std::vector<int> codes(256);
  int next = 1;
  while (next <= n - ops) {
    int m = std::min(256, n - ops - next + 1);
    for (int i = 0; i < m; ++i) {
      Fill(b, next + i, rng);
      std::memcpy(r.data() + 78 * i, b.record(), 78);
      std::memcpy(nt.data() + 160 * i, b.NOTES, 160);
    }
    next += f.AddBatch(r.data(), nt.data(), m, codes.data());
  }
  Durable d{};
  env.counts = SysCounts{};
  d.adds = Interleaved(fl, ops, &d.add_floor, [&](int) {
    Fill(b, next++, rng);
    f.Add();
    if (ErrorCode()) std::fprintf(stderr, "add failed %d\n", ErrorCode()), std::exit(1);
  });
  d.add_syncs = double(Syncs(env.counts)) / ops;
  d.add_writes = double(Calls(env.counts, SysCounts::kWrite)) / ops;
  d.add_reads = double(Calls(env.counts, SysCounts::kRead)) / ops;
  d.add_sizes = double(Calls(env.counts, SysCounts::kStat)) / ops;
  d.add_truncs = double(Calls(env.counts, SysCounts::kTruncate)) / ops;
  d.add_locks = double(Calls(env.counts, SysCounts::kLock)) / ops;
  int high = next - 1;
  env.counts = SysCounts{};
  d.puts = Interleaved(fl, ops, &d.put_floor, [&](int i) {
    f.Get(int32_t(1 + (i * 7919) % high));
    SetText(b.GROUP_NAME, 30, Artist(rng));
    f.Put();
  });
  d.put_syncs = double(Syncs(env.counts)) / ops;
  env.counts = SysCounts{};
  d.dels = Interleaved(fl, ops, &d.del_floor, [&](int i) {
    f.Get(int32_t(1 + (i * 104729) % high));
    f.Delete();
  });
  d.del_syncs = double(Syncs(env.counts)) / ops;
  return d;
}

// Passes over a warm cache: record order and ALB:GRP_KEY order; microseconds
// per record, and header reads (data file reads) per record.
struct Passes {
  double rec_us, key_us, rec_reads, key_reads;
};

Passes WarmPasses(const std::string& dir) {
  CountingEnv env;
  AlbBuffer b{};
  DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir, &env);
  f.Open();
  Passes p{};
  for (int order : {0, 2}) {
    int seen = 0;
    for (int warm = 0; warm < 2; ++warm) {
      env.counts = SysCounts{};
      seen = 0;
      auto t0 = Clock::now();
      f.SetOrder(order);
      while (!f.Eof()) {
        f.Next();
        ++seen;
      }
      double us = Secs(t0) * 1e6 / std::max(seen, 1);
      (order == 0 ? p.rec_us : p.key_us) = us;
      (order == 0 ? p.rec_reads : p.key_reads) = double(Calls(env.counts, SysCounts::kRead)) / std::max(seen, 1);
    }
  }
  return p;
}

// In a child process: n records added to the catalogue in dir (import batches)
// or inserted into the SQLite database at path (one transaction).
void OtherStationAdds(const std::string& dir, const std::string& db_path, int n) {
  pid_t pid = fork();
  if (pid == 0) {
    std::mt19937 rng(7);
    if (db_path.empty()) {
      AlbBuffer b{};
      DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir);
      f.Open();
      std::vector<uint8_t> r(78 * 256);
      std::vector<char> nt(160 * 256);
      std::vector<int> codes(256);
      for (int next = 1; next <= n;) {
        int m = std::min(256, n - next + 1);
        for (int i = 0; i < m; ++i) {
          Fill(b, next + i, rng);
          std::memcpy(r.data() + 78 * i, b.record(), 78);
          std::memcpy(nt.data() + 160 * i, b.NOTES, 160);
        }
        next += f.AddBatch(r.data(), nt.data(), m, codes.data());
      }
    } else {
      sqlite3* db;
      sqlite3_open(db_path.c_str(), &db);
      Exec(db, "PRAGMA synchronous=FULL; BEGIN IMMEDIATE");
      sqlite3_stmt* ins;
      sqlite3_prepare_v2(db, "INSERT INTO alb VALUES(NULL,?,?,?,?,?,?,?,?)", -1, &ins, nullptr);
      AlbBuffer b{};
      for (int i = 1; i <= n; ++i) {
        Fill(b, i, rng);
        sqlite3_bind_int(ins, 1, i);
        sqlite3_bind_text(ins, 2, b.REC_TYPE, 1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 3, b.GROUP_NAME, 30, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 4, b.ALBUM_NAME, 30, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 5, b.ORDER_NUM, 12, SQLITE_TRANSIENT);
        sqlite3_bind_int(ins, 6, b.YEAR_RELEA);
        sqlite3_bind_text(ins, 7, "N", 1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 8, b.NOTES, 160, SQLITE_TRANSIENT);
        sqlite3_step(ins);
        sqlite3_reset(ins);
      }
      sqlite3_finalize(ins);
      Exec(db, "COMMIT");
      sqlite3_close(db);
    }
    std::_Exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::fprintf(stderr, "adding station failed\n"), std::exit(1);
}

// Records per second of the first pass over the artist key in a station that
// was open (and had read the empty file) before another process added n records.
double FirstPassAfterOther(const std::string& dir, int n) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  AlbBuffer b{};
  DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir);
  f.Create();
  f.Open();
  f.SetOrder(2);
  while (!f.Eof()) f.Next();
  OtherStationAdds(dir, "", n);
  auto t0 = Clock::now();
  int seen = 0;
  f.SetOrder(2);
  while (!f.Eof()) {
    f.Next();
    ++seen;
  }
  double s = Secs(t0);
  if (seen != n) std::fprintf(stderr, "pass saw %d of %d\n", seen, n), std::exit(1);
  return n / s;
}

double SqliteFirstPassAfterOther(const std::string& dir, int n) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string path = dir + "/alb.db";
  sqlite3* db;
  sqlite3_open(path.c_str(), &db);
  Exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
  Exec(db, kAlbSchema);
  sqlite3_stmt* scan;
  sqlite3_prepare_v2(db, "SELECT * FROM alb ORDER BY upper(group_name), tape_num", -1, &scan,
                     nullptr);
  while (sqlite3_step(scan) == SQLITE_ROW) {
  }
  sqlite3_reset(scan);
  OtherStationAdds(dir, path, n);
  auto t0 = Clock::now();
  int seen = 0;
  while (sqlite3_step(scan) == SQLITE_ROW) {
    ++seen;
    (void)sqlite3_column_text(scan, 3);
    (void)sqlite3_column_text(scan, 8);
  }
  double s = Secs(t0);
  sqlite3_finalize(scan);
  sqlite3_close(db);
  if (seen != n) std::fprintf(stderr, "sqlite pass saw %d of %d\n", seen, n), std::exit(1);
  return n / s;
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 32767;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  std::string base = argc > 3 ? argv[3] : std::filesystem::temp_directory_path().string();
  const bool all = argc <= 4 || std::string(argv[4]) != "durable";
  std::string dir = base + "/voxengine." + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const int ops = std::min(n, 2000);
  std::vector<double> adds, puts, dels, fadd, fput, fdel, fp, sq;
  Durable last{};
  Passes pass{};
  for (int r = 0; r < rounds; ++r) {
    {
      Floor fl(dir);
      last = StoreOps(dir + "/vox", n, ops, fl);
    }
    adds.push_back(last.adds / last.add_floor);
    puts.push_back(last.puts / last.put_floor);
    dels.push_back(last.dels / last.del_floor);
    fadd.push_back(last.add_floor);
    fput.push_back(last.put_floor);
    fdel.push_back(last.del_floor);
    if (!all) continue;
    pass = WarmPasses(dir + "/vox");
    fp.push_back(FirstPassAfterOther(dir + "/first", n));
    sq.push_back(SqliteFirstPassAfterOther(dir + "/sql", n));
  }
  std::filesystem::remove_all(dir);
  std::printf(
      "Durable operations on a catalogue of %d, %d each, in slices of 50 between slices of the "
      "floor (one 64-byte overwrite and one fdatasync); median of %d rounds\n\n",
      n, ops, rounds);
  std::printf(
      "| What | share of the floor | floor ops/s meanwhile | fdatasync per op "
      "|\n|---|---:|---:|---:|\n");
  std::printf("| add | %.2f | %.0f | %.3f |\n", Median(adds), Median(fadd), last.add_syncs);
  std::printf("| put | %.2f | %.0f | %.3f |\n", Median(puts), Median(fput), last.put_syncs);
  std::printf("| delete | %.2f | %.0f | %.3f |\n", Median(dels), Median(fdel), last.del_syncs);
  std::printf(
      "\nPer add (last round): %.2f writes, %.2f reads, %.2f size asks, %.3f truncates, %.2f lock "
      "calls\n",
      last.add_writes, last.add_reads, last.add_sizes, last.add_truncs, last.add_locks);
  if (!all) return 0;
  std::printf(
      "\nWarm passes (last round): record order %.3f us and %.3f reads per record; "
      "ALB:GRP_KEY order %.3f us and %.3f reads per record\n",
      pass.rec_us, pass.rec_reads, pass.key_us, pass.key_reads);
  std::printf("\nFirst pass over ALB:GRP_KEY after another process added %d (records/s)\n\n", n);
  std::printf("| round | VOXMERIL | SQLite | ratio |\n|---|---:|---:|---:|\n");
  std::vector<double> ratio;
  for (size_t i = 0; i < fp.size(); ++i) {
    ratio.push_back(fp[i] / sq[i]);
    std::printf("| %zu | %.0f | %.0f | %.2f |\n", i + 1, fp[i], sq[i], fp[i] / sq[i]);
  }
  std::printf("| median | %.0f | %.0f | %.2f |\n", Median(fp), Median(sq), Median(ratio));
  return 0;
}
