// Fair waiting: stations (processes) hammering one folder, with no pause, in one
// of two loops: "durable", an add and a delete of a recording of its own (every
// operation a durable write under the lock); "mixed", an add, a hold and change
// of one counter record that every station increments, a get and the delete.
// Reports the distribution of the wait for the file lock (the wait alone), of the
// time an operation holds the lock, of the waits for the counter's hold, and how
// many operations of other stations were served while one waited; and checks
// that no increment was lost.
// Usage: stations_bench [stations] [seconds] [durable|mixed] [folder]
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalogue/files.h"
#include "catalogue/records.h"
#include "store/file.h"
#include "support/records.h"
#include "timing_env.h"

using namespace vox;
using namespace vox::store;
using vox::test::SetText;
using vox::bench::NowUs;

namespace {

void Fill(AlbBuffer& b, int num, const std::string& artist) {
  b.TAPE_NUM = int16_t(num);
  b.REC_TYPE[0] = 'R';
  SetText(b.GROUP_NAME, 30, artist);
  SetText(b.ALBUM_NAME, 30, "Recording");
  SetText(b.ORDER_NUM, 12, "ORD" + std::to_string(num));
  b.YEAR_RELEA = 0;
  b.REORDER[0] = 'N';
  SetText(b.NOTES, 160, "notes");
}

void Save(const std::string& path, const std::vector<int64_t>& v) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(int64_t)));
}

void Load(const std::string& path, std::vector<int64_t>* v) {
  std::ifstream in(path, std::ios::binary);
  int64_t x;
  while (in.read(reinterpret_cast<char*>(&x), sizeof x)) v->push_back(x);
}

double Pct(const std::vector<int64_t>& v, double p) {
  if (v.empty()) return 0;
  size_t i = std::min(v.size() - 1, size_t(p / 100.0 * double(v.size())));
  return double(v[i]) / 1000.0;
}

void Report(const char* what, std::vector<int64_t> v) {
  std::sort(v.begin(), v.end());
  std::printf("| %s | %zu | %.2f | %.2f | %.2f | %.2f | %.2f |\n", what, v.size(), Pct(v, 50), Pct(v, 90),
              Pct(v, 99), Pct(v, 99.9), v.empty() ? 0.0 : double(v.back()) / 1000.0);
}

// One station: returns its increments of the counter, or -1.
int Station(const std::string& dir, int s, int64_t until_us, std::atomic<int64_t>* grants, bool mixed) {
  bench::TimingEnv env(false, grants);
  AlbBuffer b{};
  DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir, &env);
  f.Open();
  if (ErrorCode() != 0) return -1;
  int increments = 0;
  for (int i = 0; NowUs() < until_us; ++i) {
    Fill(b, 1000 + s * 1000 + i % 1000, "Station " + std::to_string(s));
    f.Add();
    if (ErrorCode() != 0) return -1;
    int32_t mine = f.Pointer();
    if (!mixed) {
      f.Delete();
      if (ErrorCode() != 0) return -1;
      continue;
    }
    f.Hold();
    f.Get(1);
    if (ErrorCode() != 0) return -1;
    b.YEAR_RELEA = int16_t(b.YEAR_RELEA + 1);
    f.Put();
    if (ErrorCode() != 0) return -1;
    ++increments;
    f.Get(mine);
    f.Delete();
    if (ErrorCode() != 0) return -1;
  }
  std::string base = dir + "/times" + std::to_string(s);
  Save(base + ".wait", env.times.lock_wait_us);
  Save(base + ".in", env.times.in_lock_us);
  Save(base + ".hold", env.times.hold_wait_us);
  Save(base + ".over", env.times.overtaken);
  return increments;
}

}  // namespace

int main(int argc, char** argv) {
  int stations = argc > 1 ? std::atoi(argv[1]) : 8;
  double seconds = argc > 2 ? std::atof(argv[2]) : 10;
  bool mixed = argc > 3 && std::string(argv[3]) == "mixed";
  std::string base = argc > 4 ? argv[4] : std::filesystem::temp_directory_path().string();
  std::string dir = base + "/voxstations." + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  {
    AlbBuffer b{};
    DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir);
    f.Create();
    f.Open();
    Fill(b, 1, "Counter");
    f.Add();
    if (ErrorCode() != 0) return std::fprintf(stderr, "seed failed %d\n", ErrorCode()), 1;
  }
  auto* grants = static_cast<std::atomic<int64_t>*>(
      mmap(nullptr, sizeof(std::atomic<int64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  new (grants) std::atomic<int64_t>(0);
  int64_t until = NowUs() + int64_t(seconds * 1e6);
  std::vector<pid_t> pids;
  for (int s = 0; s < stations; ++s) {
    pid_t pid = fork();
    if (pid == 0) {
      int n = Station(dir, s, until, grants, mixed);
      std::ofstream(dir + "/count" + std::to_string(s)) << n;
      _exit(n < 0 ? 1 : 0);
    }
    pids.push_back(pid);
  }
  bool ok = true;
  for (pid_t p : pids) {
    int st = 0;
    waitpid(p, &st, 0);
    ok &= WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }
  std::vector<int64_t> wait, in, hold, over;
  long increments = 0;
  for (int s = 0; s < stations; ++s) {
    std::string b = dir + "/times" + std::to_string(s);
    Load(b + ".wait", &wait);
    Load(b + ".in", &in);
    Load(b + ".hold", &hold);
    Load(b + ".over", &over);
    long n = 0;
    std::ifstream(dir + "/count" + std::to_string(s)) >> n;
    increments += n;
  }
  AlbBuffer b{};
  DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir);
  f.Open();
  f.Get(1);
  int stored = b.YEAR_RELEA;
  std::printf("%d stations, %.1f s, %s loop, folder %s\n", stations, seconds, mixed ? "mixed" : "durable",
              base.c_str());
  std::printf("| what (ms) | count | p50 | p90 | p99 | p99.9 | max |\n|---|---:|---:|---:|---:|---:|---:|\n");
  Report("wait for the file lock", wait);
  Report("operation holding the lock", in);
  Report("wait for a held record", hold);
  std::sort(over.begin(), over.end());
  auto at = [&](double p) { return over.empty() ? 0L : long(over[std::min(over.size() - 1, size_t(p / 100 * double(over.size())))]); };
  std::printf("operations of others served during one wait: p50 %ld, p90 %ld, p99 %ld, max %ld\n", at(50), at(90),
              at(99), over.empty() ? 0L : long(over.back()));
  std::sort(wait.begin(), wait.end());
  std::sort(in.begin(), in.end());
  double ratio = Pct(in, 50) > 0 ? Pct(wait, 99) / Pct(in, 50) : 0;
  std::printf("p99 wait / median in-lock time: %.1f (goal: at most 10)\n", ratio);
  if (mixed)
    std::printf("counter: %d stored, %ld increments (int16: compare modulo 65536)%s\n", stored, increments,
                int16_t(increments) == int16_t(stored) ? "" : "  LOST UPDATES");
  std::filesystem::remove_all(dir);
  return ok && (!mixed || int16_t(increments) == int16_t(stored)) ? 0 : 1;
}
