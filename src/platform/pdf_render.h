// Printer streams as PDF: one page per printed sheet, the 66-line form scaled to
// fit inside the margins of the paper, every character in DejaVu Sans Mono
// (embedded and subset, so the text can be selected and searched).
#pragma once

#include <memory>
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

// The most pages one PDF takes: some twenty times the longest list of a full
// catalogue. The PDF library keeps a little of every page until the end, so a
// stream of form feeds alone must not make pages without end.
inline constexpr int kMaxPdfPages = 20000;

// Writes the PDF of a printer stream to an open file descriptor as the stream
// comes in, a page at a time: no more than one sheet is held, so memory does
// not grow with the stream. Nothing is written when the stream prints no sheet.
class PdfWriter {
 public:
  PdfWriter(const Paper& paper, int fd);
  ~PdfWriter();
  PdfWriter(const PdfWriter&) = delete;
  PdfWriter& operator=(const PdfWriter&) = delete;

  // Feeds the next piece of the stream; false once the PDF has failed (the
  // rest is passed over and Finish says why).
  bool Feed(std::string_view bytes);
  // Ends the document. Errors: ENODATA when no sheet was printed, E2BIG when a
  // sheet holds more than kMaxSheetCharacters or there are more than
  // kMaxPdfPages pages, or the write's errno.
  PdfOutcome Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The PDF of a whole stream, as PdfWriter writes it.
PdfOutcome WritePdf(std::string_view stream, const Paper& paper, int fd);

// Loads the font (once per process). False, with the reason in 'why', when the
// font file is missing or is not DejaVu Sans Mono.
bool LoadPdfFont(std::string* why);

// The code page 437 bytes that the loaded font has no glyph for.
std::string BytesWithoutGlyph();

}  // namespace vox::platform
