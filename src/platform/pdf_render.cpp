#include "platform/pdf_render.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <paper.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/cp437.h"
#include "platform/pdf_pages.h"

namespace vox::platform {
namespace {

// The printer's form in points before scaling: 8 inches by 11 inches, lines of
// 12 points (6 to the inch).
constexpr double kFormWidth = 576, kFormHeight = 792, kLinePitch = 12;
constexpr double kUnit = kFormWidth / kLineUnits;

// DejaVu Sans Mono, loaded by its file name through FreeType, so that no font
// configuration can put another font in its place.
struct Font {
  bool loaded = false;
  std::string error;
  FT_Library library = nullptr;
  cairo_font_face_t* face = nullptr;
  std::array<unsigned long, 256> glyph{};  // glyph index of each byte (0: none)
  double advance = 0.6;                    // of a character, in em
  double ascent = 0.9, descent = 0.2;      // in em
};

cairo_user_data_key_t g_face_key;

void DoneFace(void* face) {
  FT_Done_Face(static_cast<FT_Face>(face));
}

Font& TheFont();

// Cairo keeps fonts and other objects in caches for the life of the process;
// they are given back at exit, with the FreeType library after them.
void ReleaseFont() {
  Font& f = TheFont();
  if (f.face) cairo_font_face_destroy(f.face);
  f.face = nullptr;
  cairo_debug_reset_static_data();
  if (f.library) FT_Done_FreeType(f.library);
  f.library = nullptr;
}

Font LoadFont() {
  Font f;
  if (FT_Init_FreeType(&f.library) != 0) {
    f.error = "FreeType cannot be started";
    return f;
  }
  FT_Face ft = nullptr;
  if (FT_New_Face(f.library, kPdfFontFile, 0, &ft) != 0) {
    f.error =
        std::string("the font ") + kPdfFontFile + " cannot be read (package fonts-dejavu-core)";
    return f;
  }
  if (!ft->family_name || std::strcmp(ft->family_name, "DejaVu Sans Mono") != 0 ||
      !ft->style_name || std::strcmp(ft->style_name, "Book") != 0 || !FT_IS_FIXED_WIDTH(ft)) {
    f.error = std::string(kPdfFontFile) + " is not DejaVu Sans Mono";
    FT_Done_Face(ft);
    return f;
  }
  const double em = ft->units_per_EM;
  f.ascent = ft->ascender / em;
  f.descent = -ft->descender / em;
  for (int b = 0; b < 256; ++b)
    f.glyph[static_cast<size_t>(b)] =
        FT_Get_Char_Index(ft, Cp437ToUnicode(static_cast<uint8_t>(b)));
  if (FT_Load_Glyph(ft, f.glyph['M'], FT_LOAD_NO_SCALE) == 0) f.advance = ft->glyph->advance.x / em;
  f.face = cairo_ft_font_face_create_for_ft_face(ft, 0);
  // The face is FreeType's until cairo lets go of the font.
  if (cairo_font_face_set_user_data(f.face, &g_face_key, ft, DoneFace) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(f.face);
    f.face = nullptr;
    FT_Done_Face(ft);
    f.error = "the font cannot be handed to cairo";
    return f;
  }
  f.loaded = true;
  return f;
}

Font& TheFont() {
  static Font font = [] {
    Font f = LoadFont();
    std::atexit(ReleaseFont);
    return f;
  }();
  return font;
}

struct Sink {
  int fd;
  int error = 0;
};

cairo_status_t WriteOut(void* closure, const unsigned char* data, unsigned int length) {
  auto* sink = static_cast<Sink*>(closure);
  while (length > 0) {
    ssize_t w = ::write(sink->fd, data, length);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      sink->error = w < 0 ? errno : EIO;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    data += w;
    length -= static_cast<unsigned int>(w);
  }
  return CAIRO_STATUS_SUCCESS;
}

// Draws one sheet's characters, each at its place on the form, with its text
// (so that the PDF's text reads as code page 437 shows it). Blanks are drawn
// too: a line then goes out as one string, which makes a smaller file than
// words placed one by one.
class SheetPainter {
 public:
  SheetPainter(cairo_t* cr, const Font& font) : cr_(cr), font_(font) {
    const double condensed_em = kCondensedUnits * kUnit / font.advance;
    cairo_matrix_init_scale(&condensed_, condensed_em, condensed_em);
    cairo_matrix_init_scale(&normal_, condensed_em * kNormalUnits / kCondensedUnits, condensed_em);
    // The characters stand in the middle of their line's height.
    baseline_ =
        (kLinePitch - (font.ascent + font.descent) * condensed_em) / 2 + font.ascent * condensed_em;
    cairo_set_font_face(cr, font.face);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
  }

  void Paint(const PrintedSheet& sheet) {
    for (const PrintedRun& run : sheet.runs) {
      glyphs_.clear();
      clusters_.clear();
      text_.clear();
      const int w = run.condensed ? kCondensedUnits : kNormalUnits;
      const double y = run.line * kLinePitch + baseline_;
      for (size_t i = 0; i < run.bytes.size(); ++i) {
        const auto b = static_cast<uint8_t>(run.bytes[i]);
        const char32_t cp = Cp437ToUnicode(b);
        const size_t before = text_.size();
        AppendUtf8(text_, cp);
        glyphs_.push_back({font_.glyph[b], (run.x + static_cast<double>(i) * w) * kUnit, y});
        clusters_.push_back({static_cast<int>(text_.size() - before), 1});
      }
      if (glyphs_.empty()) continue;
      cairo_set_font_matrix(cr_, run.condensed ? &condensed_ : &normal_);
      cairo_show_text_glyphs(cr_, text_.data(), static_cast<int>(text_.size()), glyphs_.data(),
                             static_cast<int>(glyphs_.size()), clusters_.data(),
                             static_cast<int>(clusters_.size()), cairo_text_cluster_flags_t{});
    }
  }

 private:
  cairo_t* cr_;
  const Font& font_;
  cairo_matrix_t condensed_, normal_;
  double baseline_ = 0;
  std::vector<cairo_glyph_t> glyphs_;
  std::vector<cairo_text_cluster_t> clusters_;
  std::string text_;
};

// The document's title from its first sheet: the list's title (the text of its
// first line) and the date (the start of its second line), as UTF-8.
std::string DocumentTitle(const PrintedSheet& sheet) {
  std::array<std::string, 2> line;
  for (const PrintedRun& run : sheet.runs) {
    if (run.line > 1) continue;
    std::string& l = line[static_cast<size_t>(run.line)];
    const size_t col = static_cast<size_t>(run.x / (run.condensed ? kCondensedUnits : kNormalUnits));
    if (l.size() < col + run.bytes.size()) l.resize(col + run.bytes.size(), ' ');
    l.replace(col, run.bytes.size(), run.bytes);
  }
  auto trimmed = [](std::string_view t) {
    const size_t a = t.find_first_not_of(' ');
    if (a == std::string_view::npos) return std::string();
    std::string out;
    for (char c : t.substr(a, t.find_last_not_of(' ') - a + 1)) AppendUtf8(out, Cp437ToUnicode(uint8_t(c)));
    return out;
  };
  const std::string title = trimmed(line[0]);
  const std::string date = trimmed(std::string_view(line[1]).substr(0, 18));
  if (title.empty() || date.empty()) return title + date;
  return title + " - " + date;
}

}  // namespace

Paper SystemPaper() {
  Paper r{"a4", 595.276, 841.89};
  paperinit();
  char* name = systempapername();
  if (const struct paper* p = paperinfo(name ? name : defaultpapername())) {
    r.name = papername(p);
    r.width = paperpswidth(p);
    r.height = paperpsheight(p);
  }
  std::free(name);
  paperdone();
  return r;
}

bool LoadPdfFont(std::string* why) {
  const Font& f = TheFont();
  if (!f.loaded && why) *why = f.error;
  return f.loaded;
}

std::string BytesWithoutGlyph() {
  std::string missing;
  const Font& f = TheFont();
  for (int b = 0; b < 256; ++b)
    if (f.glyph[static_cast<size_t>(b)] == 0) missing.push_back(static_cast<char>(b));
  return missing;
}

struct PdfWriter::State {
  State(const Paper& p, int fd)
      : paper(p), sink{fd}, feeder([this](const PrintedSheet& sheet) { Page(sheet); }) {}

  // Puts one sheet on a page of its own and lets cairo write it out.
  void Page(const PrintedSheet& sheet) {
    if (outcome.error) return;
    if (outcome.pages == kMaxPdfPages) {
      Fail(E2BIG, "more than " + std::to_string(kMaxPdfPages) + " pages: not a printer stream of lists");
      return;
    }
    if (!surface) {  // the document starts with its first sheet
      surface = cairo_pdf_surface_create_for_stream(WriteOut, &sink, paper.width, paper.height);
      cr = cairo_create(surface);
      const std::string title = DocumentTitle(sheet);
      if (!title.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
      cairo_translate(cr, left, top);
      cairo_scale(cr, scale, scale);
      cairo_set_source_rgb(cr, 0, 0, 0);
      painter.emplace(cr, TheFont());
    }
    if (sink.error || cairo_status(cr) != CAIRO_STATUS_SUCCESS) {  // no use going on
      Fail(sink.error ? sink.error : EIO, "");
      return;
    }
    painter->Paint(sheet);
    cairo_show_page(cr);
    ++outcome.pages;
  }

  void Fail(int error, std::string message) {
    if (outcome.error) return;
    outcome.error = error;
    outcome.message = std::move(message);
  }

  const Paper paper;
  double scale = 1, left = 0, top = 0;
  Sink sink;
  SheetFeeder feeder;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  std::optional<SheetPainter> painter;
  PdfOutcome outcome;
};

PdfWriter::PdfWriter(const Paper& paper, int fd) : state_(std::make_unique<State>(paper, fd)) {
  State& s = *state_;
  const Font& font = TheFont();
  if (!font.loaded) {
    s.Fail(ENOENT, font.error);
  } else if (paper.width <= 2 * kPdfMargin || paper.height <= 2 * kPdfMargin) {
    s.Fail(EINVAL, "the paper " + paper.name + " is too small");
  }
  // The form, scaled alike both ways, in the middle of the paper within the margins.
  s.scale = std::min((paper.width - 2 * kPdfMargin) / kFormWidth,
                     (paper.height - 2 * kPdfMargin) / kFormHeight);
  s.left = (paper.width - kFormWidth * s.scale) / 2;
  s.top = (paper.height - kFormHeight * s.scale) / 2;
}

PdfWriter::~PdfWriter() {
  State& s = *state_;
  if (s.cr) cairo_destroy(s.cr);
  if (s.surface) cairo_surface_destroy(s.surface);
}

bool PdfWriter::Feed(std::string_view bytes) {
  State& s = *state_;
  if (s.outcome.error) return false;
  if (!s.feeder.Feed(bytes))
    s.Fail(E2BIG, "a sheet with more than " + std::to_string(kMaxSheetCharacters) +
                      " characters on it: not a printer stream of lists");
  return !s.outcome.error;
}

PdfOutcome PdfWriter::Finish() {
  State& s = *state_;
  if (!s.outcome.error) s.feeder.Finish();
  PdfOutcome r = s.outcome;
  if (!s.surface) {
    if (!r.error) {
      r.error = ENODATA;
      r.message = "the stream prints nothing";
    }
    return r;
  }
  cairo_status_t status = cairo_status(s.cr);
  cairo_destroy(s.cr);
  s.cr = nullptr;
  cairo_surface_finish(s.surface);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(s.surface);
  cairo_surface_destroy(s.surface);
  s.surface = nullptr;
  if (r.error && !r.message.empty()) return r;
  if (s.sink.error) {
    r.error = s.sink.error;
    r.message = std::strerror(s.sink.error);
  } else if (status != CAIRO_STATUS_SUCCESS) {
    r.error = EIO;
    r.message = cairo_status_to_string(status);
  }
  return r;
}

PdfOutcome WritePdf(std::string_view stream, const Paper& paper, int fd) {
  PdfWriter writer(paper, fd);
  writer.Feed(stream);
  return writer.Finish();
}

}  // namespace vox::platform
