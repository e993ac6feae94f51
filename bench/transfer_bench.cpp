// voxtool's import and export against SQLite on the same CSV: importing 32,767
// rows into an empty catalogue against SQLite inserting them into the store
// benchmark's indexed table in one transaction; exporting against SQLite
// writing the same CSV; and the longest wait of a station that holds, reads and
// releases a recording over and over while an import runs.
// Usage: transfer_bench [rows] [folder]
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <vector>
#include <filesystem>
#include <random>
#include <string>

#include "sqlite_alb.h"
#include "catalogue/files.h"
#include "catalogue/records.h"
#include "store/file.h"
#include "tools/voxtool/commands.h"
#include "tools/voxtool/csv.h"
#include "tools/voxtool/import.h"

using namespace vox;
using Clock = std::chrono::steady_clock;

using vox::bench::Exec;
using vox::bench::kAlbSchema;

namespace {

// Seconds elapsed since t0 on the steady clock, as a double, so wall-clock changes do not affect
// the timings.
double Secs(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The whole text into a file, made durable.
void WriteDurable(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
  // fflush moves the stdio buffer to the kernel and fsync forces it to storage, so a timed export
  // pays for durability as SQLite does under synchronous=FULL.
  fsync(fileno(f));
  std::fclose(f);
}

// The generator is seeded with 1, so every call with the same n yields the same text; main relies
// on this when it compares the export with a second MakeCsv(n).
std::string MakeCsv(int n) {
  static const char* names[] = {"Beatles", "abba", "Zappa", "Miles Davis", "Bach", "Kraftwerk", "Queen", "Prince"};
  std::mt19937 rng(1);
  std::string csv = "number,type,artist,recording,order_number,year,reorder,notes\r\n";
  for (int i = 1; i <= n; ++i) {
    // Row i gets type "RTCV"[i % 4] and year 1950 + i % 70 (i = 1 gives T and 1951), and a quoted
    // notes field holding a newline and a comma, so the reader must handle multi-line quoted
    // fields.
    csv += std::to_string(i) + "," + "RTCV"[i % 4] + "," + names[rng() % 8] + " " + std::to_string(rng() % 500) +
           ",Recording " + std::to_string(rng() % 9999) + ",ORD" + std::to_string(i) + "," +
           std::to_string(1950 + i % 70) + ",N,\"notes of " + std::to_string(i) + "\nsecond line, with a comma\"\r\n";
  }
  return csv;
}

sqlite3* OpenSql(const std::string& path) {
  sqlite3* db;
  sqlite3_open(path.c_str(), &db);
  // DELETE journal with FULL sync makes SQLite sync at commit, the durable setting the comparison
  // is made against.
  Exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
  Exec(db, kAlbSchema);
  return db;
}

// SQLite reads the same file with the same CSV reader and inserts every row in
// one transaction.
double SqlImport(sqlite3* db, const std::string& file) {
  // The clock starts before the CSV is read, so parsing counts in SQLite's time as it does in the
  // import's.
  auto t0 = Clock::now();
  sqlite3_stmt* ins;
  sqlite3_prepare_v2(db, "INSERT INTO alb VALUES(NULL,?,?,?,?,?,?,?,?)", -1, &ins, nullptr);
  Exec(db, "BEGIN IMMEDIATE");
  bool header = true;
  std::string err = tool::ReadCsv(file, [&](tool::CsvRow& row) {
    // Sets header to false and returns true: the header row is skipped and reading goes on.
    if (header) return !(header = false);
    sqlite3_bind_int(ins, 1, std::atoi(row.fields[0].c_str()));
    for (int c = 1; c <= 7; ++c) {
      // Parameter 1 is the number, so field c binds to parameter c + 1; field 5, the year, binds
      // as an integer, the rest as text copied by SQLITE_TRANSIENT because the row's strings
      // change with each row.
      if (c == 5) {
        sqlite3_bind_int(ins, 6, std::atoi(row.fields[5].c_str()));
      } else {
        sqlite3_bind_text(ins, c + 1, row.fields[size_t(c)].c_str(), -1, SQLITE_TRANSIENT);
      }
    }
    // A failed insert ends the process, so a timing is never reported for a partial load.
    if (sqlite3_step(ins) != SQLITE_DONE) std::exit(1);
    sqlite3_reset(ins);
    return true;
  });
  Exec(db, "COMMIT");
  sqlite3_finalize(ins);
  // A read error from the CSV reader is only looked at after the commit.
  if (!err.empty()) std::exit(1);
  return Secs(t0);
}

double SqlExport(sqlite3* db, const std::string& file) {
  auto t0 = Clock::now();
  sqlite3_stmt* sel;
  // ORDER BY tape_num gives rows in number order; the year (column 5) is written as an integer and
  // the text columns go through AppendCsvField for quoting.
  sqlite3_prepare_v2(db, "SELECT tape_num, rec_type, group_name, album_name, order_num, year, reorder, notes"
                         " FROM alb ORDER BY tape_num", -1, &sel, nullptr);
  std::string out = "number,type,artist,recording,order_number,year,reorder,notes\r\n";
  while (sqlite3_step(sel) == SQLITE_ROW) {
    out += std::to_string(sqlite3_column_int(sel, 0));
    for (int c = 1; c <= 7; ++c) {
      out += ',';
      if (c == 5) {
        out += std::to_string(sqlite3_column_int(sel, 5));
      } else {
        tool::AppendCsvField(out, reinterpret_cast<const char*>(sqlite3_column_text(sel, c)));
      }
    }
    out += "\r\n";
  }
  sqlite3_finalize(sel);
  WriteDurable(file, out);
  return Secs(t0);
}

// A station that holds, reads and releases recording number 1 over and over
// until it is stopped, then reports its longest operation and how many it made.
pid_t Station(const std::string& dir, int report_fd) {
  // The parent returns the child's pid at once; the child runs the loop below and never returns,
  // ending in _exit.
  pid_t pid = fork();
  if (pid != 0) return pid;
  // A static volatile sig_atomic_t, so the captureless handler may set it and the loop sees the
  // change.
  static volatile sig_atomic_t stop = 0;
  signal(SIGTERM, [](int) { stop = 1; });
  AlbBuffer b{};
  store::DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir);
  f.Open();
  std::vector<double> times;
  while (!stop) {
    auto t0 = Clock::now();
    f.Hold();
    f.Get(1);
    f.Release();
    // Each time covers one Hold, Get and Release of record 1 together.
    times.push_back(Secs(t0));
  }
  // Sorted, so back() is the longest, index size * 99 / 100 the 99th percentile and size / 2 the
  // median; with 1000 operations, indexes 990 and 500.
  std::sort(times.begin(), times.end());
  char line[96];
  int len = std::snprintf(line, sizeof line, "%.6f %.6f %.6f %zu", times.back(), times[times.size() * 99 / 100],
                          times[times.size() / 2], times.size());
  if (write(report_fd, line, size_t(len)) != len) _exit(1);
  // _exit skips atexit handlers and the stdio flushing the child shares with the parent.
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  // The default is 32767 rows, the highest recording number a signed 16-bit field can hold.
  int n = argc > 1 ? std::atoi(argv[1]) : 32767;
  std::string base = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
  // The process id in the folder name keeps concurrent runs apart.
  std::string dir = base + "/voxtransfer." + std::to_string(getpid());
  for (const char* sub : {"vox", "vox2", "sql"}) std::filesystem::create_directories(dir + "/" + sub);
  const std::string csv = dir + "/in.csv";
  // The input is made durable before any clock starts, so no import pays for writing it.
  WriteDurable(csv, MakeCsv(n));

  tool::ImportOptions o;
  o.file = csv;
  std::FILE* null = std::fopen("/dev/null", "w");
  auto t0 = Clock::now();
  tool::ImportSummary sum;
  // Every row must be added; any other count is a failure.
  if (tool::RunImport(dir + "/vox", o, null, &sum) != 0 || sum.added != n)
    return std::fprintf(stderr, "import failed: %s\n", sum.fatal.c_str()), 1;
  const double vox_import = Secs(t0);

  t0 = Clock::now();
  std::string out, error;
  if (!tool::ExportCsv(dir + "/vox", &out, &error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  WriteDurable(dir + "/out.csv", out);
  const double vox_export = Secs(t0);
  // A difference from the input is reported only, since the timings stand either way.
  if (out != MakeCsv(n)) std::fprintf(stderr, "note: the export differs from the imported file\n");

  sqlite3* db = OpenSql(dir + "/sql/alb.db");
  const double sql_import = SqlImport(db, csv);
  const double sql_export = SqlExport(db, dir + "/sql.csv");
  sqlite3_close(db);

  // The import again, into a catalogue that a station works on meanwhile.
  {
    AlbBuffer b{};
    store::DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir + "/vox2");
    f.Create();
    f.Open();
    // Record 1 must exist before the station starts. It is numbered n + 1 to stay clear of the
    // CSV's 1 to n, or 1 when n + 1 would pass 32767, which is the case with the default 32767
    // rows.
    b.TAPE_NUM = int16_t(n + 1 <= 32767 ? n + 1 : 1);
    // One memset blanks GROUP_NAME, ALBUM_NAME and ORDER_NUM together, relying on the three lying
    // side by side in AlbBuffer as AlbDecl orders them.
    std::memset(b.GROUP_NAME, ' ', sizeof b.GROUP_NAME + sizeof b.ALBUM_NAME + sizeof b.ORDER_NUM);
    std::memset(b.NOTES, ' ', sizeof b.NOTES);
    b.REC_TYPE[0] = 'R';
    b.REORDER[0] = 'N';
    f.Add();
  }
  int fds[2];
  if (pipe(fds) != 0) return 1;
  pid_t st = Station(dir + "/vox2", fds[1]);
  // 100 ms lets the station reach its loop before the timed import begins.
  usleep(100000);
  t0 = Clock::now();
  // A result of 1 is let through here, where the first import failed on any nonzero result.
  if (tool::RunImport(dir + "/vox2", o, null, &sum) > 1) return 1;
  const double busy_import = Secs(t0);
  kill(st, SIGTERM);
  waitpid(st, nullptr, 0);
  char line[96] = {};
  // The line is zeroed and at most 95 bytes are read, so it stays terminated for sscanf.
  if (read(fds[0], line, sizeof line - 1) <= 0) return 1;
  double longest = 0, p99 = 0, median = 0;
  long ops = 0;
  std::sscanf(line, "%lf %lf %lf %ld", &longest, &p99, &median, &ops);
  std::fclose(null);
  std::filesystem::remove_all(dir);

  // The ratio is SQLite's time over ours, so above 1 means the import or export here was faster.
  std::printf("| %d rows | VOXMERIL s | SQLite s | ratio (SQLite time / ours) |\n|---|---:|---:|---:|\n", n);
  std::printf("| import (%zu batches) | %.3f | %.3f | %.2f |\n", sum.batches.size(), vox_import, sql_import,
              sql_import / vox_import);
  std::printf("| export | %.3f | %.3f | %.2f |\n", vox_export, sql_export, sql_export / vox_export);
  std::printf("\nImport while a station holds, reads and releases a recording over and over: %.3f s;\n"
              "the station's operations (%ld): longest %.1f ms, 99th percentile %.1f ms, median %.2f ms.\n",
              busy_import, ops, longest * 1000, p99 * 1000, median * 1000);
  return 0;
}
