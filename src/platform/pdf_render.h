// Printer streams as PDF: one page per printed sheet, the 66-line form scaled to
// fit inside the margins of the paper, every character in DejaVu Sans Mono
// (embedded and subset, so the text can be selected and searched).
#pragma once

#include <string>
#include <string_view>

namespace vox::platform {

struct Paper {
  std::string name;  // as libpaper knows it ("a4", "letter")
  double width = 0;  // points (1/72 inch)
  double height = 0;
};

// The user's paper: PAPERSIZE, else /etc/papersize, else libpaper's default;
// A4 when the name is not a paper libpaper knows.
Paper SystemPaper();

// The blank kept on every side of the paper, in points.
inline constexpr double kPdfMargin = 36;

// The font, loaded from this file and no other.
inline constexpr const char* kPdfFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

struct PdfOutcome {
  int error = 0;        // 0, or an errno value (ENODATA: no sheet was printed)
  int pages = 0;        // pages written
  std::string message;  // what went wrong, for the user
};

// Writes the PDF of the stream to the open file descriptor. Nothing is written
// when the stream prints no sheet.
PdfOutcome WritePdf(std::string_view stream, const Paper& paper, int fd);

// Loads the font (once per process). False, with the reason in 'why', when the
// font file is missing or is not DejaVu Sans Mono.
bool LoadPdfFont(std::string* why);

// The code page 437 bytes that the loaded font has no glyph for.
std::string BytesWithoutGlyph();

}  // namespace vox::platform
