/*
 * Runs poppler's command-line tools through a shell pipe and parses what they print: the page
 * count from pdfinfo, font rows from pdffonts, laid-out text from pdftotext and a grey raster from
 * pdftoppm. Every reader goes through CommandOutput, so a missing tool or unreadable file arrives
 * as empty output, which the parsers turn into -1, no rows, no pages or an empty Image.
 * StreamPageLines gives raw printer bytes the same shape as PdfPageLines: pages of trimmed,
 * non-empty lines. PaperNamed sets PAPERSIZE only for the one SystemPaper call and then restores
 * it.
 */
#include "support/pdf_tools.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/cp437.h"

namespace vox::test {
namespace {

// Blank lines are dropped entirely, and a line of spaces trims to empty, so a page's line indices
// count only lines holding text.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace

std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

int PdfPageCount(const std::string& path) {
  std::string info = CommandOutput("pdfinfo '" + path + "' 2>/dev/null");
  auto at = info.find("\nPages:");
  if (at == std::string::npos) return -1;
  // 7 is the length of "\nPages:"; atoi skips the blanks after the colon and stops after the
  // digits, so "\nPages:          3\n" gives 3.
  return std::atoi(info.c_str() + at + 7);
}

std::vector<PdfFont> PdfFonts(const std::string& path) {
  std::vector<PdfFont> fonts;
  std::istringstream in(CommandOutput("pdffonts '" + path + "' 2>/dev/null"));
  std::string line;
  int row = 0;
  while (std::getline(in, line)) {
    if (++row <= 2) continue;  // the heading and its rule
    std::istringstream cols(line);
    std::vector<std::string> c;
    for (std::string w; cols >> w;) c.push_back(w);
    // name type... encoding emb sub uni object-id generation
    if (c.size() < 7) continue;
    PdfFont f;
    f.name = c[0];
    // Columns are counted from the end because the type column may span several words; the object
    // id is two words, so emb sits five from the end and sub four.
    f.embedded = c[c.size() - 5] == "yes";
    f.subset = c[c.size() - 4] == "yes";
    fonts.push_back(f);
  }
  return fonts;
}

std::vector<std::vector<std::string>> PdfPageLines(const std::string& path,
                                                   const platform::Paper& paper) {
  // The width of a condensed character: 132 of them across the 8-inch form,
  // scaled alike both ways to fit the paper within its margins.
  const double m = platform::kPdfMargin;
  // The form is 576 x 792 points; the smaller ratio keeps the whole form within the margins.
  const double scale = std::min((paper.width - 2 * m) / 576, (paper.height - 2 * m) / 792);
  char pitch[32];
  // With a scale of 1 this gives 576 / 132, printed as "4.3636".
  std::snprintf(pitch, sizeof pitch, "%.4f", 576 * scale / 132);
  std::string text = CommandOutput(std::string("pdftotext -layout -fixed ") + pitch + " '" + path +
                                   "' - 2>/dev/null");
  std::vector<std::vector<std::string>> pages;
  size_t start = 0;
  // Text after the last form feed is ignored, since pdftotext ends every page with one.
  for (size_t ff; (ff = text.find('\f', start)) != std::string::npos; start = ff + 1)
    pages.push_back(SplitLines(text.substr(start, ff - start)));
  // Every kept line has a non-blank character, so the minimum is a real column; with no lines at
  // all it stays npos and nothing is erased.
  size_t indent = std::string::npos;
  for (auto& p : pages)
    for (auto& l : p) indent = std::min(indent, l.find_first_not_of(' '));
  for (auto& p : pages)
    for (auto& l : p) l.erase(0, indent);
  return pages;
}

std::vector<std::vector<std::string>> StreamPageLines(std::string_view stream) {
  std::vector<std::vector<std::string>> pages;
  std::string page;
  for (char c : stream) {
    if (c == '\f') {
      pages.push_back(SplitLines(page));
      page.clear();
    } else if (c == '\n') {
      page += '\n';
    } else if (c != '\r' && c != '\x0F' && c != '\x12') {
      platform::AppendUtf8(page, platform::Cp437ToUnicode(static_cast<uint8_t>(c)));
    }
  }
  // A final page counts only if it holds more than blanks and newlines, so a stream ending in a
  // form feed adds no empty page.
  if (page.find_first_not_of(" \n") != std::string::npos) pages.push_back(SplitLines(page));
  return pages;
}

Image PdfPageImage(const std::string& path, int page, int dpi) {
  Image img;
  const std::string cmd = "pdftoppm -gray -r " + std::to_string(dpi) + " -f " +
                          std::to_string(page) + " -l " + std::to_string(page) + " '" + path +
                          "' 2>/dev/null";
  std::string pgm = CommandOutput(cmd);
  // P5 <width> <height> <maxval> <one byte per pixel>
  std::istringstream in(pgm);
  std::string magic;
  int maxval = 0;
  in >> magic >> img.width >> img.height >> maxval;
  if (magic != "P5" || maxval != 255 || img.width <= 0 || img.height <= 0) return Image{};
  // The +1 skips the single whitespace byte after maxval; pixel bytes may themselves look like
  // whitespace, so >> cannot be used to reach them.
  const size_t at = static_cast<size_t>(in.tellg()) + 1;
  const size_t n = static_cast<size_t>(img.width) * img.height;
  if (pgm.size() < at + n) return Image{};
  img.pixels.assign(pgm.begin() + static_cast<long>(at), pgm.begin() + static_cast<long>(at + n));
  return img;
}

platform::Paper PaperNamed(const char* name) {
  const char* old = std::getenv("PAPERSIZE");
  // The value is copied because getenv's pointer may not survive the setenv that follows.
  std::string saved = old ? old : "";
  ::setenv("PAPERSIZE", name, 1);
  platform::Paper p = platform::SystemPaper();
  // An unset variable is unset again rather than left empty.
  if (old)
    ::setenv("PAPERSIZE", saved.c_str(), 1);
  else
    ::unsetenv("PAPERSIZE");
  return p;
}

}  // namespace vox::test
