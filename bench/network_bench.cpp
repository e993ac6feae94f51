// What the network path costs per operation: one station's add, get by record
// number, hold-get-put and a pass in key order, timed in a folder as the engine
// finds it (local or network) and, in a local folder, with the network path
// forced (every file locked and refreshed under the file lock, writes flushed
// before the unlock, no block kept between operations).
// Usage: network_bench [records] [folder ...]   (default: the temporary folder)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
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
using Clock = std::chrono::steady_clock;

namespace {

double UsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

struct Row {
  double add, get, change, pass;  // microseconds per operation (pass: per record)
};

Row Measure(const std::string& folder, bool force_network, int n) {
  std::string dir = folder + "/voxnet." + std::to_string(getpid()) + (force_network ? "n" : "l");
  std::filesystem::create_directories(dir);
  bench::TimingEnv env(force_network);
  Row r{};
  {
    AlbBuffer b{};
    DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir, &env);
    f.Create();
    f.Open();
    auto t0 = Clock::now();
    for (int i = 1; i <= n; ++i) {
      b.TAPE_NUM = int16_t(i);
      b.REC_TYPE[0] = 'R';
      SetText(b.GROUP_NAME, 30, "Artist " + std::to_string(i * 7919 % n));
      SetText(b.ALBUM_NAME, 30, "Recording");
      SetText(b.ORDER_NUM, 12, "ORD");
      b.YEAR_RELEA = 1990;
      b.REORDER[0] = 'N';
      SetText(b.NOTES, 160, "notes");
      f.Add();
      if (ErrorCode() != 0) std::fprintf(stderr, "add failed %d\n", ErrorCode());
    }
    r.add = UsSince(t0) / n;
    t0 = Clock::now();
    for (int i = 0; i < n; ++i) f.Get(1 + i * 31 % n);
    r.get = UsSince(t0) / n;
    t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
      f.Hold();
      f.Get(1 + i * 17 % n);
      b.YEAR_RELEA = int16_t(2000 + i % 20);
      f.Put();
    }
    r.change = UsSince(t0) / n;
    t0 = Clock::now();
    int seen = 0;
    f.SetOrder(2);
    while (!f.Eof()) {
      f.Next();
      ++seen;
    }
    r.pass = UsSince(t0) / std::max(seen, 1);
  }
  std::filesystem::remove_all(dir);
  return r;
}

void Print(const char* what, const std::string& folder, const Row& r) {
  std::printf("| %s | %s | %.0f | %.1f | %.0f | %.1f |\n", what, folder.c_str(), r.add, r.get, r.change, r.pass);
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 500;
  std::vector<std::string> folders;
  for (int i = 2; i < argc; ++i) folders.push_back(argv[i]);
  if (folders.empty()) folders.push_back(std::filesystem::temp_directory_path().string());
  std::printf("%d records; microseconds per operation (pass: per record)\n", n);
  std::printf("| path | folder | add | get | hold, get, put | pass in key order |\n|---|---|---:|---:|---:|---:|\n");
  for (const auto& folder : folders) {
    bool local = platform::DefaultEnv()->SharedPageCache(folder);
    Print(local ? "local" : "network (as found)", folder, Measure(folder, false, n));
    if (local) Print("network (forced)", folder, Measure(folder, true, n));
  }
  return 0;
}
