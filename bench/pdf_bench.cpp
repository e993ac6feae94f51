// The master list of 32,767 recordings as PDF: the renderer (in the program's
// process, and as `voxtool pdf` from a saved stream), against enscript with
// ps2pdf on the same text (the lines and form feeds without the printer's
// control codes), on A4 with the same margins and 66 lines to a page. Time and
// file size; each median of the runs. enscript and ghostscript come from
// bench/setup.sh (`make bench`).
//
// Usage: pdf_bench [runs] [folder]
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "median.h"
#include "lists/list_fixture.h"
#include "lists/procedures.h"
#include "platform/pdf_render.h"

using vox::bench::MedianMs;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCount = 32767;

void Shell(const std::string& cmd) {
  int st = std::system(cmd.c_str());
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

std::string RandomName(std::mt19937& rng, int len) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ     ";
  std::string s;
  for (int i = 0; i < len; ++i) s.push_back(kLetters[rng() % (sizeof kLetters - 1)]);
  s[0] = kLetters[rng() % 26];
  return s;
}

// The pages pdfinfo counts in a PDF.
long PdfPages(const fs::path& pdf) {
  FILE* p = ::popen(("pdfinfo " + pdf.string()).c_str(), "r");
  if (!p) return -1;
  long pages = -1;
  char line[512];
  while (std::fgets(line, sizeof line, p))
    if (std::strncmp(line, "Pages:", 6) == 0) pages = std::atol(line + 6);
  ::pclose(p);
  return pages;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vox;
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "vox-pdf-bench";
  fs::create_directories(dir);
  ::setenv("PAPERSIZE", "a4", 1);

  // The master list's stream, laid down by the list code itself.
  std::string stream;
  {
    lists::testing::ListWorld w;
    std::mt19937 rng(32767);
    std::vector<std::pair<std::string, int>> keys;
    for (int i = 1; i <= kCount; ++i) keys.emplace_back(RandomName(rng, 8 + rng() % 20), i);
    std::sort(keys.begin(), keys.end());
    for (auto& [name, num] : keys)
      w.source.recs.push_back(
          lists::testing::Rec(num, "RTCV"[num % 4], name, RandomName(rng, 6 + rng() % 24),
                              "ORD-" + std::to_string(num), 1950 + num % 70, num % 5 ? 'N' : 'Y'));
    PRT_ALL();
    stream = w.capture.bytes();
  }
  const long pages = std::count(stream.begin(), stream.end(), '\f');
  const fs::path prn = dir / "master.prn", txt = dir / "master.txt";
  std::ofstream(prn, std::ios::binary) << stream;
  std::string text;
  for (char c : stream)
    if (c != '\r' && c != '\x0F' && c != '\x12') text.push_back(c);
  std::ofstream(txt, std::ios::binary) << text;

  const fs::path ours = dir / "ours.pdf";
  const platform::Paper paper = platform::SystemPaper();
  int written = 0;
  const double ours_ms = MedianMs(runs, [&] {
    int fd = ::open(ours.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    platform::PdfOutcome r = platform::WritePdf(stream, paper, fd);
    ::close(fd);
    if (r.error) {
      std::fprintf(stderr, "WritePdf: %s\n", r.message.c_str());
      std::exit(1);
    }
    written = r.pages;
  });

  const fs::path self = fs::canonical("/proc/self/exe").parent_path().parent_path();
  const fs::path tool_pdf = dir / "voxtool.pdf";
  const double tool_ms = MedianMs(runs, [&] {
    Shell((self / "voxtool").string() + " pdf " + prn.string() + " -o " + tool_pdf.string());
  });

  // enscript: Courier at the size that puts 132 columns in the same width,
  // 66 lines to the page, no header, the same half-inch margins.
  const fs::path ps = dir / "enscript.ps", theirs = dir / "enscript.pdf";
  const std::string enscript =
      "enscript --quiet --no-header --media=A4 --font=Courier6.5 "
      "--lines-per-page=66 --margins=36:36:36:36 -o " +
      ps.string() + " " + txt.string() + " && ps2pdf " + ps.string() + " " + theirs.string();
  const double theirs_ms = MedianMs(runs, [&] { Shell(enscript); });

  std::printf("master list: %d recordings, %ld printer pages, stream %zu bytes\n", kCount, pages,
              stream.size());
  std::printf("%-36s %10s %12s %8s\n", "", "ms", "bytes", "pages");
  auto row = [](const char* what, double ms, const fs::path& pdf, long pg) {
    std::printf("%-36s %10.0f %12ju %8ld\n", what, ms, static_cast<uintmax_t>(fs::file_size(pdf)),
                pg);
  };
  row("WritePdf (in process)", ours_ms, ours, written);
  row("voxtool pdf (saved stream)", tool_ms, tool_pdf, written);
  row("enscript + ps2pdf", theirs_ms, theirs, PdfPages(theirs));
  std::printf("ratio time %.2f, size %.2f (enscript + ps2pdf / voxtool pdf)\n", theirs_ms / tool_ms,
              static_cast<double>(fs::file_size(theirs)) / fs::file_size(tool_pdf));
  return 0;
}
