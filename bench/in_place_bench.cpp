// The cost on a local folder of checking, at every locked operation, that the
// files a station has open are still the set's files with the size their header
// needs (one statx of each name): the locked operations timed, and the names'
// statx calls alone, against the same operations on the code without the check
// (this program built from it; the statx row is then left out).
//
// Usage: in_place_bench [folder] [records] [runs]   (defaults /tmp, 1000, 3)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/files.h"
#include "catalogue/records.h"
#include "median.h"
#include "platform/env.h"
#include "store/file.h"
#include "support/records.h"

using namespace vox;
using Clock = std::chrono::steady_clock;

namespace {

double UsPer(Clock::time_point t0, int n) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
}

template <class E>
double NamesUs(E* env, const std::vector<std::string>& names, int n) {
  if constexpr (requires(platform::FileId id, uint64_t size) { env->NameIdentity(names[0], &id, &size); }) {
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i)
      for (const auto& p : names) {
        platform::FileId id;
        uint64_t size = 0;
        env->NameIdentity(p, &id, &size);
      }
    return UsPer(t0, n);
  } else {
    return -1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string base = argc > 1 ? argv[1] : "/tmp";
  const int n = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  const std::string dir = base + "/voxinplace." + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::vector<double> get, put, add, names;
  {
    AlbBuffer b{};
    store::DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir);
    f.Create();
    f.Open();
    auto fill = [&](int i) {
      b.TAPE_NUM = int16_t(i);
      b.REC_TYPE[0] = 'R';
      test::SetText(b.GROUP_NAME, 30, "Artist " + std::to_string(i * 7919 % n));
      test::SetText(b.ALBUM_NAME, 30, "Recording");
      b.REORDER[0] = 'N';
    };
    for (int i = 1; i <= n; ++i) {
      fill(i);
      f.Add();
    }
    std::vector<std::string> paths;
    for (const auto& name : f.FileNames()) paths.push_back(dir + "/" + name);
    for (int r = 0; r < runs; ++r) {
      const int ops = 20000;
      auto t0 = Clock::now();
      for (int i = 0; i < ops; ++i) {  // a locked read: a get with a hold
        f.Hold();
        f.Get(1 + i % n);
        f.Release();
      }
      get.push_back(UsPer(t0, ops));
      t0 = Clock::now();
      for (int i = 0; i < 500; ++i) {
        f.Get(1 + i * 17 % n);
        b.YEAR_RELEA = int16_t(1990 + i % 20);
        f.Put();
      }
      put.push_back(UsPer(t0, 500));
      t0 = Clock::now();
      for (int i = 0; i < 500; ++i) {
        fill(n + r * 500 + i + 1);
        f.Add();
      }
      add.push_back(UsPer(t0, 500));
      names.push_back(NamesUs(platform::DefaultEnv(), paths, ops));
    }
  }
  std::filesystem::remove_all(dir);
  std::printf("Local folder %s, %d recordings (median of %d runs, microseconds per operation)\n\n", base.c_str(), n,
              runs);
  std::printf("| hold, get, release (locked) | get, put | add | statx of the set's names (the check) |\n");
  std::printf("|---:|---:|---:|---:|\n| %.2f | %.1f | %.1f | %.2f |\n", bench::Median(get), bench::Median(put),
              bench::Median(add), bench::Median(names));
  return 0;
}
