// Start-up, the recording list's first page and the exit of the real program on
// a catalogue of 32,767 recordings, driven on a pseudo-terminal as a user's
// terminal drives it (the e2e harness: the program's output read back through
// libvterm), against the floor of a program that does nothing but open the
// catalogue's two files (this program with --open-only, started the same way).
//
// Each step is timed from the key sent (or the start) to the screen that
// answers it; the user's thinking time between steps is left out.
//
// Usage: startup_bench [folder] [sessions] [records]   (the catalogue stays in
//        folder/voxstart.RECORDS for the next run)
//        startup_bench --open-only        (the floor; in the catalogue's folder)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "median.h"
#include "catalogue/files.h"
#include "catalogue/records.h"
#include "e2e/harness.h"
#include "store/file.h"
#include "support/records.h"

using vox::bench::Median;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace keys = vox::test::keys;
using vox::test::PtySession;

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

[[noreturn]] void Fail(const PtySession& s, const char* what) {
  std::fprintf(stderr, "startup_bench: %s did not show; the screen was:\n%s", what,
               s.screen().Text().c_str());
  std::exit(1);
}

// The catalogue: n recordings of type R; the artist that sorts first is
// "Aardvark Aaron", which marks the list's first page.
void MakeCatalogue(const fs::path& dir, int n) {
  vox::AlbBuffer b{};
  vox::store::DataFile f(vox::catalogue::AlbDecl(), b.record(), b.NOTES, dir.string());
  f.Create();
  f.Open();
  static const char* names[] = {"Beatles", "abba",      "Zappa", "Miles Davis",
                                "Bach",    "Kraftwerk", "Queen", "Prince"};
  for (int i = 1; i <= n; ++i) {
    b.TAPE_NUM = static_cast<int16_t>(i);
    b.REC_TYPE[0] = 'R';
    std::string artist =
        i == n / 2 ? "Aardvark Aaron" : std::string(names[i % 8]) + " " + std::to_string(i % 997);
    vox::test::SetText(b.GROUP_NAME, 30, artist);
    vox::test::SetText(b.ALBUM_NAME, 30, "Recording " + std::to_string(i));
    vox::test::SetText(b.ORDER_NUM, 12, "ORD" + std::to_string(i));
    b.YEAR_RELEA = static_cast<int16_t>(1950 + i % 70);
    b.REORDER[0] = 'N';
    vox::test::SetText(b.NOTES, 160, "notes of " + std::to_string(i));
    f.Add();
    if (vox::store::ErrorCode() != 0) {
      std::fprintf(stderr, "add failed: %d\n", vox::store::ErrorCode());
      std::exit(1);
    }
  }
  f.Close();
}

// Pumps until the program has ended; false after 10 s.
bool WaitEnd(PtySession& s) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (s.Pump(1))
    if (Clock::now() > deadline) return false;
  return true;
}

struct Session {
  double title, menu, chooser, first_page, back_to_menu, exit, total;
};

Session RunSession(const vox::test::SessionOptions& o) {
  Session r{};
  auto t0 = Clock::now();
  PtySession s(o);
  if (!s.WaitForText("(Press any key to continue)", 10000)) Fail(s, "the title screen");
  r.title = MsSince(t0);
  t0 = Clock::now();
  s.SendRaw(keys::kEnter);
  if (!s.WaitForText("Edit/Add/Delete Recordings", 10000)) Fail(s, "the main menu");
  r.menu = MsSince(t0);
  s.WaitStable(30);
  t0 = Clock::now();
  s.SendRaw(keys::kEnter);
  if (!s.WaitForText("Enter Recording Type:", 10000)) Fail(s, "the type chooser");
  r.chooser = MsSince(t0);
  s.SendRaw("r");
  s.WaitStable(30);
  t0 = Clock::now();
  s.SendRaw(keys::kEnter);
  if (!s.WaitForText("Aardvark Aaron", 20000)) Fail(s, "the list's first page");
  r.first_page = MsSince(t0);
  s.WaitStable(30);
  t0 = Clock::now();
  s.SendRaw(keys::kCtrlEsc);
  if (!s.WaitForText("Edit/Add/Delete Recordings", 10000)) Fail(s, "the main menu again");
  r.back_to_menu = MsSince(t0);
  s.WaitStable(30);
  t0 = Clock::now();
  s.SendRaw(keys::kCtrlEsc);
  if (!WaitEnd(s)) Fail(s, "the end of the program");
  r.exit = MsSince(t0);
  r.total = r.title + r.menu + r.chooser + r.first_page;
  return r;
}

double RunFloor(const vox::test::SessionOptions& o) {
  auto t0 = Clock::now();
  PtySession s(o);
  if (!WaitEnd(s)) Fail(s, "the end of the opening program");
  return MsSince(t0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--open-only") == 0) {
    // What the program's start-up does with the files and no more.
    vox::catalogue::AlbFile().Open();
    vox::catalogue::CtlFile().Open();
    const int rc = vox::store::ErrorCode();
    vox::catalogue::AlbFile().Close();
    vox::catalogue::CtlFile().Close();
    return rc;
  }
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const int sessions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const int n = argc > 3 ? std::clamp(std::atoi(argv[3]), 2, 32767) : 32767;
  // The catalogue is kept in the folder and used again by the next run with the
  // same number of recordings (the runner's three runs build it once).
  const fs::path dir = base / ("voxstart." + std::to_string(n));
  if (!fs::exists(dir / "complete")) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    MakeCatalogue(dir, n);
    std::FILE* mark = std::fopen((dir / "complete").c_str(), "w");
    if (mark) std::fclose(mark);
  }

  const std::string self = fs::canonical("/proc/self/exe").string();
  const fs::path build = fs::path(self).parent_path().parent_path();
  vox::test::SessionOptions program{.program = (build / "voxmeril").string(),
                                    .cwd = dir.string(),
                                    .env = {"PATH=" + build.string() + ":/usr/bin:/bin"}};
  vox::test::SessionOptions floor = program;
  floor.program = self;
  floor.args = {"--open-only"};

  RunSession(program);  // the first start writes the control record; warms the caches
  std::vector<double> title, menu, chooser, page, back, exit, total, opened;
  for (int i = 0; i < sessions; ++i) {
    Session r = RunSession(program);
    title.push_back(r.title);
    menu.push_back(r.title + r.menu);
    chooser.push_back(r.chooser);
    page.push_back(r.first_page);
    back.push_back(r.back_to_menu);
    exit.push_back(r.exit);
    total.push_back(r.total);
    opened.push_back(RunFloor(floor));
  }

  const double fl = Median(opened);
  std::printf(
      "Start-up and exit of the program on a pseudo-terminal, %d recordings of type R "
      "(median of %d sessions, ms; floor: a program that only opens the two files, started the "
      "same way)\n\n",
      n, sessions);
  std::printf("| Step | ms | / floor |\n|---|---:|---:|\n");
  auto row = [&](const char* what, double ms) {
    std::printf("| %s | %.1f | %.2f |\n", what, ms, ms / fl);
  };
  row("floor: start, open the two files, exit", fl);
  row("start to the title screen", Median(title));
  row("start to the main menu (title key included)", Median(menu));
  row("menu Enter to the type chooser", Median(chooser));
  row("type Enter to the list's first page", Median(page));
  row("start to the list's first page (all steps above)", Median(total));
  row("Ctrl+Esc in the list to the main menu", Median(back));
  row("Ctrl+Esc in the main menu to the program's end", Median(exit));
  return 0;
}
