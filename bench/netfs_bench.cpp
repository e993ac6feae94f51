// Stations on a network folder: the requests that reach the file server and the
// time they take, on the file-server stand-in (tests/netfs, a FUSE passthrough
// that counts every request by kind and can delay each).
//
//  - one station's add, get by number, change (hold, get, put) and delete:
//    requests per operation by kind;
//  - passes over every recording: the recording list's load (record order),
//    the master list's reads (artist order) and voxtool export: requests per
//    recording by kind;
//  - the real program on a pseudo-terminal: start-up to the main menu, and the
//    recording list from the Enter on the type chooser to the last byte of its
//    first page, with no delay and with the delay given: time and requests.
//
// Usage: netfs_bench [records] [delay_us] [runs]   (defaults 32767, 300, 3)
// Needs FUSE and a build of the stand-in (build/tests/vox_netfs); run as root or
// where unshare(CLONE_NEWNS) is allowed.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "catalogue/files.h"
#include "catalogue/records.h"
#include "e2e/harness.h"
#include "median.h"
#include "store/file.h"
#include "support/net_mounts.h"
#include "support/records.h"

using namespace vox;
using vox::bench::Median;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace keys = vox::test::keys;
using Counts = std::map<std::string, long>;

namespace {

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void FillRecord(AlbBuffer& b, int i, int n) {
  b.TAPE_NUM = int16_t(i);
  b.REC_TYPE[0] = 'R';
  static const char* names[] = {"Beatles", "abba", "Zappa", "Miles Davis", "Bach", "Kraftwerk", "Queen", "Prince"};
  std::string artist = i == n / 2 ? "Aardvark Aaron" : std::string(names[i % 8]) + " " + std::to_string(i % 997);
  test::SetText(b.GROUP_NAME, 30, artist);
  test::SetText(b.ALBUM_NAME, 30, "Recording " + std::to_string(i));
  test::SetText(b.ORDER_NUM, 12, "ORD" + std::to_string(i));
  b.YEAR_RELEA = int16_t(1950 + i % 70);
  b.REORDER[0] = 'N';
  test::SetText(b.NOTES, 160, "notes of " + std::to_string(i));
}

// n recordings of type R, made in the folder itself (not through the stand-in).
void MakeCatalogue(const std::string& dir, int n) {
  AlbBuffer b{};
  store::DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir);
  f.Create();
  f.Open();
  const int rlen = catalogue::AlbDecl().record_len();
  std::vector<uint8_t> recs;
  std::vector<char> notes;
  for (int i = 1; i <= n; ++i) {
    FillRecord(b, i, n);
    recs.insert(recs.end(), b.record(), b.record() + rlen);
    notes.insert(notes.end(), b.NOTES, b.NOTES + 160);
  }
  std::vector<int> codes(size_t(n), 0);
  for (int at = 0; at < n;)
    at += f.AddBatch(recs.data() + size_t(at) * size_t(rlen), notes.data() + size_t(at) * 160, n - at,
                     codes.data() + at);
  f.Close();
}

Counts Diff(Counts after, const Counts& before) {
  for (auto& [k, v] : after) {
    auto it = before.find(k);
    if (it != before.end()) v -= it->second;
  }
  return after;
}

std::string PerItem(const Counts& c, double items) {
  std::string s;
  char buf[64];
  for (const auto& [k, v] : c) {
    if (v == 0 || k == "total") continue;
    std::snprintf(buf, sizeof buf, "%s%s %.3g", s.empty() ? "" : ", ", k.c_str(), double(v) / items);
    s += buf;
  }
  auto t = c.find("total");
  std::snprintf(buf, sizeof buf, " | %.4g", t == c.end() ? 0.0 : double(t->second) / items);
  return s + buf;
}

// Runs f `runs` times, each counted from a reset; the median run by total
// requests is reported with its time.
template <class F>
void Measure(test::NetMounts& m, const char* what, double items, int runs, F&& f,
             const std::function<void()>& prepare = {}) {
  std::vector<std::pair<long, std::pair<Counts, double>>> all;
  for (int r = 0; r < runs; ++r) {
    if (prepare) prepare();
    m.Reset();
    Counts before = m.Counts();
    auto t0 = Clock::now();
    f();
    double ms = MsSince(t0);
    Counts c = Diff(m.Counts(), before);
    all.push_back({c["total"], {c, ms}});
  }
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<double> times;
  for (auto& a : all) times.push_back(a.second.second);
  const auto& mid = all[all.size() / 2].second;
  std::printf("| %s | %s | %.3f |\n", what, PerItem(mid.first, items).c_str(), Median(times) / items);
  std::fflush(stdout);
}

// Reads every record in the order given, as the list load and the printed lists do.
int Pass(store::DataFile& f, int order) {
  f.Buffer(0.25);
  f.RecordCount();
  f.SetOrder(order);
  int seen = 0;
  for (;;) {
    f.Next();
    if (store::ErrorCode() != 0) break;
    ++seen;
  }
  f.DropBuffer();
  return seen;
}

// Pumps until nothing arrived for quiet_ms: the time of the last byte.
Clock::time_point LastByte(test::PtySession& s, int quiet_ms) {
  Clock::time_point last = Clock::now();
  size_t size = s.output().size();
  for (;;) {
    auto t0 = Clock::now();
    while (MsSince(t0) < quiet_ms) {
      s.Pump(2);
      if (s.output().size() != size) break;
    }
    if (s.output().size() == size) return last;
    size = s.output().size();
    last = Clock::now();
  }
}

struct ProgramRun {
  double menu_ms, page_ms;
  Counts menu, page;
};

ProgramRun RunProgram(test::NetMounts& m, const test::SessionOptions& o) {
  ProgramRun r{};
  m.Reset();
  auto t0 = Clock::now();
  test::PtySession s(o);
  if (!s.WaitForText("(Press any key to continue)", 60000)) std::exit(1);
  s.SendRaw(keys::kEnter);
  if (!s.WaitForText("Edit/Add/Delete Recordings", 60000)) std::exit(1);
  r.menu_ms = MsSince(t0);
  r.menu = m.Counts();
  s.WaitStable(50);
  s.SendRaw(keys::kEnter);
  if (!s.WaitForText("Enter Recording Type:", 60000)) std::exit(1);
  s.SendRaw("r");
  s.WaitStable(50);
  m.Reset();
  t0 = Clock::now();
  s.SendRaw(keys::kEnter);
  if (!s.WaitForText("Aardvark Aaron", 600000)) std::exit(1);
  r.page_ms = std::chrono::duration<double, std::milli>(LastByte(s, 150) - t0).count();
  r.page = m.Counts();
  s.SendRaw(keys::kCtrlEsc);
  s.WaitForText("Edit/Add/Delete Recordings", 10000);
  s.WaitStable(30);
  s.SendRaw(keys::kCtrlEsc);
  s.WaitExit(10000);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 32767;
  const long delay = argc > 2 ? std::atol(argv[2]) : 300;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  const fs::path self = fs::canonical("/proc/self/exe");
  const fs::path build = self.parent_path().parent_path();
  char tmpl[] = "/tmp/vox-netfs-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  MakeCatalogue(dir, n);
  std::string voxtool = (build / "voxtool").string();
  int rc = 0;
  {
    test::NetMounts m(dir, 1, (build / "tests" / "vox_netfs").string());
    if (!m.skip.empty()) {
      std::printf("netfs_bench: skipped: %s\n", m.skip.c_str());
      fs::remove_all(dir);
      return 0;
    }
    const std::string at = m.point[0];
    std::printf("%d recordings on the stand-in (no delay unless named); requests by kind per item\n\n", n);
    std::printf("| what | requests by kind | total | ms per item |\n|---|---|---:|---:|\n");
    {
      AlbBuffer b{};
      store::DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, at);
      f.Open();
      const int ops = 50;
      int next = n + 1;
      Measure(m, "add (per operation)", ops, runs, [&] {
        for (int i = 0; i < ops; ++i) {
          FillRecord(b, next++, n);
          f.Add();
        }
      });
      Measure(m, "get by number (per operation)", ops, runs, [&] {
        for (int i = 0; i < ops; ++i) f.Get(1 + i * 97 % n);
      });
      Measure(m, "change: hold, get, put (per change)", ops, runs, [&] {
        for (int i = 0; i < ops; ++i) {
          f.Hold();
          f.Get(1 + i * 89 % n);
          b.YEAR_RELEA = int16_t(1990 + i % 20);
          f.Put();
        }
      });
      int del = n + 1;
      Measure(m, "delete: get, delete (per delete)", ops, runs, [&] {
        for (int i = 0; i < ops; ++i) {
          f.Get(del++);
          f.Delete();
        }
      });
      // Another station (in the folder itself) changes a recording before each
      // pass of the "after a change" rows: the pass reads everything afresh.
      AlbBuffer ob{};
      store::DataFile other(catalogue::AlbDecl(), ob.record(), ob.NOTES, dir);
      other.Open();
      int round = 0;
      auto change = [&] {
        other.Get(1 + round * 31 % n);
        ob.YEAR_RELEA = int16_t(1900 + round++ % 90);
        other.Put();
      };
      int seen = 0;
      for (bool changed : {false, true}) {
        std::string load = std::string("list load: a pass in record order") +
                           (changed ? ", after another station's change" : ", nothing changed") + " (per recording)";
        std::string master = std::string("master list: a pass in artist order") +
                             (changed ? ", after another station's change" : ", nothing changed") + " (per recording)";
        Measure(m, load.c_str(), n, runs, [&] { seen = Pass(f, 0); }, changed ? change : std::function<void()>{});
        if (seen != n) std::fprintf(stderr, "the pass saw %d of %d\n", seen, n), rc = 1;
        Measure(m, master.c_str(), n, runs, [&] { seen = Pass(f, catalogue::kGrpKey); },
                changed ? change : std::function<void()>{});
        if (seen != n) std::fprintf(stderr, "the pass saw %d of %d\n", seen, n), rc = 1;
      }
      other.Close();
      f.Close();
    }
    const std::string out = dir + ".csv";
    Measure(m, "voxtool export, a new process (per recording)", n, runs, [&] {
      std::string cmd = voxtool + " -C " + at + " export -o " + out + " >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "export failed\n");
    });
    fs::remove(out);

    test::SessionOptions program{.program = (build / "voxmeril").string(),
                                 .cwd = at,
                                 .env = {"PATH=" + build.string() + ":/usr/bin:/bin"}};
    RunProgram(m, program);  // the first start writes the control record
    std::printf("\nThe real program on the stand-in (median of %d runs)\n\n", runs);
    std::printf("| step | delay per request | ms | requests by kind | total |\n|---|---:|---:|---|---:|\n");
    for (long d : {0L, delay}) {
      m.SetDelay(d);
      std::vector<ProgramRun> rs;
      for (int i = 0; i < runs; ++i) rs.push_back(RunProgram(m, program));
      auto show = [&](const char* what, auto ms_of, auto counts_of) {
        std::vector<double> ms;
        for (auto& r : rs) ms.push_back(ms_of(r));
        std::sort(rs.begin(), rs.end(), [&](auto& a, auto& b) { return counts_of(a)["total"] < counts_of(b)["total"]; });
        Counts c = counts_of(rs[rs.size() / 2]);
        std::printf("| %s | %ld us | %.1f | %s |\n", what, d, Median(ms), PerItem(c, 1).c_str());
      };
      show("start to the main menu", [](ProgramRun& r) { return r.menu_ms; }, [](ProgramRun& r) -> Counts& { return r.menu; });
      show("type Enter to the list's first page", [](ProgramRun& r) { return r.page_ms; },
           [](ProgramRun& r) -> Counts& { return r.page; });
      std::fflush(stdout);
    }
    m.SetDelay(0);
  }
  fs::remove_all(dir);
  return rc;
}
