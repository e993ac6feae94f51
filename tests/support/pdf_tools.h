// Reading a PDF back with poppler's command-line tools (pdftotext, pdfinfo,
// pdffonts, pdftoppm), independently of the code that wrote it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/pdf_render.h"

namespace vox::test {

// What a shell command prints on its standard output.
std::string CommandOutput(const std::string& command);

// The number of pages pdfinfo counts; -1 when it cannot read the file.
int PdfPageCount(const std::string& path);

// pdffonts' table rows: font name, embedded, subset.
struct PdfFont {
  std::string name;
  bool embedded = false, subset = false;
};
std::vector<PdfFont> PdfFonts(const std::string& path);

// Each page's text lines as pdftotext lays them out on the printer's grid of
// 132 condensed columns: trailing blanks cut, empty lines left out, and the
// blanks that the left margin adds (the least indentation of the document)
// taken off every line.
std::vector<std::vector<std::string>> PdfPageLines(const std::string& path,
                                                   const platform::Paper& paper);

// The same from the printer bytes themselves, for the lists' own streams: pages
// end at form feeds, lines at line feeds; SI, DC2 and CR print nothing; the
// characters shown as UTF-8.
std::vector<std::vector<std::string>> StreamPageLines(std::string_view stream);

// A page rendered as a grey image, one byte a pixel (0 black, 255 white).
struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;
  bool Ink(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x] < 128; }
};
Image PdfPageImage(const std::string& path, int page, int dpi);

// The paper libpaper reports for a name, as if PAPERSIZE said it.
platform::Paper PaperNamed(const char* name);

}  // namespace vox::test
