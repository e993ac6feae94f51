// voxtool export: every recording with its notes, in recording-number order, as
// UTF-8 CSV whose texts a spreadsheet cannot take for formulas; or, with
// --html, as the pocket catalogue (export_html.cpp).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "catalogue/files.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/exit.h"
#include "store/file.h"
#include "tools/voxtool/commands.h"
#include "tools/voxtool/csv.h"
#include "tools/voxtool/output.h"
#include "tools/voxtool/import.h"
#include "tools/voxtool/text.h"

namespace vox::tool {

// Joins kExportColumns with commas and ends the line with CRLF, as every record line does.
void AppendCsvHeader(std::string& out) {
  for (size_t i = 0; i < std::size(kExportColumns); ++i) {
    if (i) out += ',';
    out += kExportColumns[i];
  }
  out += "\r\n";
}

// The cells come in the header's order: the number and year as plain integers, and the text fields
// converted from their fixed widths. The field buffer is reused and cleared before each cell.
void AppendCsvRecord(std::string& out, const AlbBuffer& b) {
  std::string field;
  auto text = [&](const char* p, size_t width) {
    field.clear();
    AppendFieldUtf8(field, p, width);
    AppendTextCell(out, field);
  };
  out += std::to_string(b.TAPE_NUM);
  out += ',';
  text(b.REC_TYPE, sizeof b.REC_TYPE);
  out += ',';
  text(b.GROUP_NAME, sizeof b.GROUP_NAME);
  out += ',';
  text(b.ALBUM_NAME, sizeof b.ALBUM_NAME);
  out += ',';
  text(b.ORDER_NUM, sizeof b.ORDER_NUM);
  out += ',';
  out += std::to_string(b.YEAR_RELEA);
  out += ',';
  text(b.REORDER, sizeof b.REORDER);
  out += ',';
  // The notes block goes through AppendNotesUtf8, not through the width-based text helper.
  field.clear();
  AppendNotesUtf8(field, b.NOTES);
  AppendTextCell(out, field);
  out += "\r\n";
}

// Checks for the data file first, so a missing catalogue reports "no catalogue" rather than a
// store error; a null env means the default one. The same buffer b is refilled by each Next, so a
// callback that keeps a record must copy it.
bool ForEachRecording(const std::string& dir, const std::function<void(const AlbBuffer&)>& each,
                      std::string* error, platform::Env* env) {
  if (!(env ? env : platform::DefaultEnv())->Exists(dir + "/" + catalogue::AlbDecl().data_name)) {
    *error = "no catalogue in " + dir;
    return false;
  }
  AlbBuffer b{};
  store::DataFile alb(catalogue::AlbDecl(), b.record(), b.NOTES, dir, env);
  alb.Open();
  if (store::ErrorCode() != 0) {
    *error = catalogue::AlbDecl().data_name + ": " + store::ErrorText();
    return false;
  }
  // The number key makes the records come in recording-number order.
  alb.SetOrder(catalogue::kNumKey);
  while (!alb.Eof()) {
    alb.Next();
    if (store::ErrorCode() == 33) break;  // nothing followed after all
    // A read that fails midway must not pass for the whole catalogue.
    if (store::ErrorCode() != 0) {
      *error = catalogue::AlbDecl().data_name + ": " + store::ErrorText();
      return false;
    }
    each(b);
  }
  return true;
}

// The header is written before the walk. On failure the whole of *csv is cleared, including
// anything it held before, so a caller never gets partial CSV.
bool ExportCsv(const std::string& dir, std::string* csv, std::string* error, platform::Env* env) {
  std::string& out = *csv;
  AppendCsvHeader(out);
  const bool ok = ForEachRecording(dir, [&](const AlbBuffer& b) { AppendCsvRecord(out, b); }, error, env);
  if (!ok) out.clear();
  return ok;
}

// Every error returns 2; help and a completed write return 0.
int Export(const std::string& dir, int argc, char** argv) {
  static const char kUsage[] =
      "usage: voxtool [-C DIR] export [-o FILE]\n"
      "       voxtool [-C DIR] export --html FILE\n"
      "Writes every recording with its notes, in recording-number order, as UTF-8\n"
      "CSV with the header number,type,artist,recording,order_number,year,reorder,notes\n"
      "to FILE, or to standard output.\n"
      "With --html, writes the pocket catalogue to FILE instead: one HTML page with\n"
      "every recording and a search box, for any browser, with no network needed.\n";
  if (WantsHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string file, page;
  for (int i = 1; i < argc; ++i) {
    // The empty checks send a second -o or --html, or both together, to the unexpected-argument
    // branch, as happens when either one lacks its value.
    if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc && file.empty() && page.empty()) {
      file = argv[++i];
    } else if (std::strcmp(argv[i], "--html") == 0 && i + 1 < argc && file.empty() && page.empty()) {
      page = argv[++i];
    } else {
      std::fprintf(stderr, "voxtool export: unexpected argument %s\n%s", argv[i], kUsage);
      return 2;
    }
  }
  std::string text, error;
  try {
    if (!page.empty()) {
      const platform::DateTime now = platform::CurrentClock().Now();
      char date[16];
      // The page's date is today, as YYYY-MM-DD.
      std::snprintf(date, sizeof date, "%04d-%02d-%02d", now.year, now.month, now.day);
      if (!ExportHtml(dir, date, &text, &error)) {
        std::fprintf(stderr, "voxtool export: %s\n", Printable(error).c_str());
        return 2;
      }
      // The page is written to the --html file through the same path that -o uses.
      file = page;
    } else if (!ExportCsv(dir, &text, &error)) {
      std::fprintf(stderr, "voxtool export: %s\n", Printable(error).c_str());
      return 2;
    }
  } catch (const ProgramExit&) {
    return 2;
  }
  if (file.empty()) {
    // Both fwrite and fflush are checked, so a full disk or a closed pipe gives status 2 instead
    // of a silently cut output.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      std::fprintf(stderr, "voxtool export: cannot write: %s\n", std::strerror(errno));
      return 2;
    }
    return 0;
  }
  if (!WriteWhole(file, text, &error)) {
    std::fprintf(stderr, "voxtool export: %s\n", Printable(error).c_str());
    return 2;
  }
  return 0;
}

}  // namespace vox::tool
