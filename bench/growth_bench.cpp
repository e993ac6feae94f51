// How each cost grows with the catalogue: one catalogue grown by durable adds
// through 1,000, 8,000 and 32,767 recordings (all of type R, so the recording
// list holds every one), and at each size the recording list's load with its
// first page (EDAD_ALB on an in-memory screen), the master list printed to a
// file (PRT_ALL), `voxtool import` of the catalogue's own export into an empty
// folder, and `voxtool pdf` of the printed master list. The growth is shown as
// the time per recording at the largest size against the smallest.
//
// Usage: growth_bench [folder] [sizes ...]   (default sizes 1000 8000 32767)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "median.h"
#include "catalogue/files.h"
#include "catalogue/globals.h"
#include "catalogue/records.h"
#include "lists/procedures.h"
#include "maintenance/procedures.h"
#include "maintenance/recording_list.h"
#include "platform/keys.h"
#include "screen/facility.h"
#include "store/file.h"
#include "support/fake_console.h"
#include "support/records.h"

using vox::bench::MedianMs;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void Chooser() {
  vox::SELECTED_TYPE[0] = 'R';
}
void NoForm() {
  std::fprintf(stderr, "the form was called\n");
}

// Runs a command through the shell, its output thrown away; exits on failure.
void Shell(const std::string& cmd) {
  int st = std::system((cmd + " >/dev/null 2>&1").c_str());
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

std::string Quote(const fs::path& p) {
  std::string q = "'";
  q += p.string();
  q += '\'';
  return q;
}

struct Point {
  int n;
  double add_ms;     // adding the catalogue from empty up to n
  double list_ms;    // Load and the first page
  double master_ms;  // the master list into a file
  double import_ms;  // voxtool import of n rows into an empty folder
  double pdf_ms;     // voxtool pdf of the master list
};

// The growth of a cost from its time per recording at the smallest and the
// largest size: how many times the time per recording grew, and the exponent b
// of time ~ n^b.
std::string Growth(double t1, int n1, double t2, int n2) {
  const double b = std::log(t2 / t1) / std::log(double(n2) / n1);
  const double per = (t2 / n2) / (t1 / n1);
  char s[96];
  std::snprintf(s, sizeof s, "x%.2f per recording, exponent %.2f", per, b);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::clamp(std::atoi(argv[i]), 1, 32767));
  if (sizes.empty()) sizes = {1000, 8000, 32767};
  std::sort(sizes.begin(), sizes.end());

  const fs::path self = fs::canonical("/proc/self/exe");
  const std::string voxtool = Quote(self.parent_path().parent_path() / "voxtool");
  const fs::path dir = base / ("voxgrowth." + std::to_string(::getpid()));
  const fs::path cat = dir / "cat";
  fs::create_directories(cat);
  fs::current_path(cat);

  vox::test::FakeConsole con;
  vox::screen::Facility facility(&con);
  vox::screen::SetFacility(&facility);
  vox::maintenance::EdadCalls() = {&Chooser, &NoForm};
  vox::store::DataFile& file = vox::catalogue::AlbFile();
  file.Create();
  file.Close();
  file.Open();

  static const char* names[] = {"Beatles", "abba",      "Zappa", "Miles Davis",
                                "Bach",    "Kraftwerk", "Queen", "Prince"};
  std::mt19937 rng(1);
  std::vector<Point> points;
  double add_ms = 0;
  int have = 0;
  for (int n : sizes) {
    auto t0 = Clock::now();
    for (; have < n; ++have) {
      const int i = have + 1;
      file.Clear();
      vox::ALB.TAPE_NUM = static_cast<int16_t>(i);
      vox::ALB.REC_TYPE[0] = 'R';
      vox::test::SetText(vox::ALB.GROUP_NAME, 30,
                         std::string(names[rng() % 8]) + " " + std::to_string(rng() % 2500));
      vox::test::SetText(vox::ALB.ALBUM_NAME, 30, "Recording " + std::to_string(rng() % 99999));
      vox::test::SetText(vox::ALB.ORDER_NUM, 12, "ORD" + std::to_string(i));
      vox::ALB.YEAR_RELEA = static_cast<int16_t>(1950 + i % 70);
      vox::ALB.REORDER[0] = i % 10 ? 'N' : 'Y';
      vox::test::SetText(vox::ALB.NOTES, 160, "notes of " + std::to_string(i));
      file.Add();
      if (vox::store::ErrorCode() != 0) {
        std::fprintf(stderr, "add failed: %d\n", vox::store::ErrorCode());
        return 1;
      }
    }
    add_ms += MsSince(t0);

    Point p{n, add_ms, 0, 0, 0, 0};
    p.list_ms = MedianMs(5, [&] {
      con.Keys({vox::key::kCtrlEsc});  // read once the first page waits for a key
      vox::EDAD_ALB();
    });
    const fs::path prn = dir / "master.prn";
    ::setenv("VOXMERIL_PRINTER", prn.c_str(), 1);
    p.master_ms = MedianMs(3, [&] {
      fs::remove(prn);
      vox::PRT_ALL();
    });

    const fs::path csv = dir / "own.csv", into = dir / ("import." + std::to_string(n));
    Shell(voxtool + " -C " + Quote(cat) + " export -o " + Quote(csv));
    fs::create_directories(into);
    auto t1 = Clock::now();
    Shell(voxtool + " -C " + Quote(into) + " import " + Quote(csv));
    p.import_ms = MsSince(t1);
    fs::remove_all(into);

    const fs::path pdf = dir / "master.pdf";
    t1 = Clock::now();
    Shell(voxtool + " pdf " + Quote(prn) + " -o " + Quote(pdf));
    p.pdf_ms = MsSince(t1);
    points.push_back(p);
  }
  file.Close();
  vox::screen::SetFacility(nullptr);
  fs::current_path(base);
  fs::remove_all(dir);

  std::printf(
      "Growth with the catalogue (ms, and us per recording in brackets; adds durable, one "
      "each)\n\n| Cost |");
  for (const Point& p : points) std::printf(" %d |", p.n);
  std::printf(" growth, %d to %d |\n|---|", points.front().n, points.back().n);
  for (size_t i = 0; i < points.size(); ++i) std::printf("---:|");
  std::printf("---|\n");
  auto row = [&](const char* what, double Point::*m) {
    std::printf("| %s |", what);
    for (const Point& p : points) std::printf(" %.1f (%.1f) |", p.*m, p.*m * 1000 / p.n);
    const Point &a = points.front(), &b = points.back();
    std::printf(" %s |\n", points.size() > 1 ? Growth(a.*m, a.n, b.*m, b.n).c_str() : "");
  };
  row("adding the catalogue from empty", &Point::add_ms);
  row("recording list: Load and first page", &Point::list_ms);
  row("master list to a file", &Point::master_ms);
  row("voxtool import of the own export, into an empty folder", &Point::import_ms);
  row("voxtool pdf of the master list", &Point::pdf_ms);
  if (points.size() > 1) {
    const double lg = std::log(double(points.back().n)) / std::log(double(points.front().n));
    std::printf(
        "\nTime per recording from %d to %d: flat when linear, x%.2f for n log n, x%.0f for n "
        "squared.\n",
        points.front().n, points.back().n, lg, double(points.back().n) / points.front().n);
  }
  return 0;
}
