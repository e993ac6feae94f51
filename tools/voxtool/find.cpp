// voxtool find: the recordings a query finds, as CSV (the export's columns) or
// as text in columns; the matches first, then the near misses.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "catalogue/files.h"
#include "catalogue/find.h"
#include "platform/cp437.h"
#include "platform/env.h"
#include "platform/exit.h"
#include "store/file.h"
#include "tools/voxtool/commands.h"

namespace vox::tool {
namespace {

const char kUsage[] =
    "usage: voxtool [-C DIR] find [--exact] [--format csv|text] QUERY...\n"
    "Lists the recordings that the query finds: every word in some field (part of\n"
    "a word will do; case and accents do not count), \"a phrase\", or a field word:\n"
    "artist:, title:, order:, notes:, type:R, year:1975, year:1970-1979, reorder:Y.\n"
    "A word of five letters or more that nothing has also finds the recordings\n"
    "with a word one letter away (near misses), listed after the matches;\n"
    "--exact leaves them out. CSV has the export's header; text is one recording\n"
    "a line in columns, a near miss marked with ~ in the first column.\n"
    "Exit status: 0 something was listed, 1 nothing matched, 2 the query cannot\n"
    "be read or there is no catalogue.\n";

// A blank-padded field as UTF-8, padding kept, so that columns line up.
void AppendPadded(std::string& out, const char* p, size_t n) {
  // Every byte maps to one code page 437 character, padding included, so each field takes its
  // width in characters even when the UTF-8 form of some characters is longer than one byte.
  for (size_t i = 0; i < n; ++i) platform::AppendUtf8(out, platform::Cp437ToUnicode(uint8_t(p[i])));
}

// A near miss numbered 42 starts "~    42 ". The type and reorder cells use only their first byte.
// Blanks that end the line are dropped before the newline.
void AppendTextLine(std::string& out, const AlbBuffer& b, bool near) {
  char head[16];
  std::snprintf(head, sizeof head, "%c %5d ", near ? '~' : ' ', int(b.TAPE_NUM));
  out += head;
  AppendPadded(out, b.REC_TYPE, 1);
  out += ' ';
  AppendPadded(out, b.GROUP_NAME, sizeof b.GROUP_NAME);
  out += ' ';
  AppendPadded(out, b.ALBUM_NAME, sizeof b.ALBUM_NAME);
  out += ' ';
  AppendPadded(out, b.ORDER_NUM, sizeof b.ORDER_NUM);
  char tail[16];
  std::snprintf(tail, sizeof tail, " %5d ", int(b.YEAR_RELEA));
  out += tail;
  AppendPadded(out, b.REORDER, 1);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  out += '\n';
}

}  // namespace

// Returns 0 when something was listed, 1 when nothing was, and 2 for usage, query or catalogue
// errors.
int Find(const std::string& dir, int argc, char** argv) {
  if (WantsHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  bool exact_only = false, text = false, options = true;
  std::string query;
  int words = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Once "--" is seen, arguments that look like options become query words.
    if (options && a == "--") {
      options = false;
    } else if (options && a == "--exact") {
      exact_only = true;
    } else if (options && (a == "--format" || a.rfind("--format=", 0) == 0)) {
      // "--format=text" keeps what follows the nine-byte prefix. A bare "--format" as the last
      // argument gives "", which is refused.
      std::string f = a == "--format" ? (i + 1 < argc ? argv[++i] : "") : a.substr(9);
      if (f != "csv" && f != "text") {
        std::fprintf(stderr, "voxtool find: --format takes csv or text\n%s", kUsage);
        return 2;
      }
      text = f == "text";
    } else {
      // Each argument counts as a word, even an empty one, so `find ""` makes an empty query. The
      // words are joined with single spaces.
      if (words++) query += ' ';
      query += a;
    }
  }
  if (words == 0) {
    std::fprintf(stderr, "voxtool find: no query (\"\" finds every recording)\n%s", kUsage);
    return 2;
  }
  // The query is parsed before the catalogue is opened, so a query that cannot be read gives 2
  // even where no catalogue exists.
  const catalogue::FindQuery q = catalogue::ParseQueryUtf8(query);
  if (!q.ok()) {
    std::fprintf(stderr, "voxtool find: %s\n", q.error.c_str());
    return 2;
  }
  std::string out;
  try {
    if (!platform::DefaultEnv()->Exists(dir + "/" + catalogue::AlbDecl().data_name)) {
      std::fprintf(stderr, "voxtool find: no catalogue in %s\n", dir.c_str());
      return 2;
    }
    AlbBuffer b{};
    store::DataFile alb(catalogue::AlbDecl(), b.record(), b.NOTES, dir);
    alb.Open();
    if (store::ErrorCode() != 0) {
      std::fprintf(stderr, "voxtool find: %s: %s\n", catalogue::AlbDecl().data_name.c_str(),
                   store::ErrorText());
      return 2;
    }
    // Refresh builds the index from the open file through b; Search returns positions, which
    // Record turns into record numbers for Get.
    catalogue::FindIndex index;
    index.Refresh(alb, b);
    const catalogue::FindResults r = index.Search(q);
    // The header goes into out only; when nothing is listed, out is never written, not even the
    // header.
    if (!text) AppendCsvHeader(out);
    int listed = 0;
    auto list = [&](const std::vector<int32_t>& positions, bool near) {
      for (int32_t p : positions) {
        alb.Get(index.Record(p));
        // A row that cannot be read is skipped and not counted in listed.
        if (store::ErrorCode() != 0) continue;  // deleted meanwhile
        if (text)
          AppendTextLine(out, b, near);
        else
          AppendCsvRecord(out, b);
        ++listed;
      }
    };
    // Matches come first, then the near misses, unless --exact is given.
    list(r.exact, false);
    if (!exact_only) list(r.near, true);
    if (listed == 0) return 1;
  } catch (const ProgramExit&) {
    return 2;
  }
  // A failed write or flush turns a success into status 2.
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "voxtool find: cannot write: %s\n", std::strerror(errno));
    return 2;
  }
  return 0;
}

}  // namespace vox::tool
