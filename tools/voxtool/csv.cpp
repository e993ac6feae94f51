#include "tools/voxtool/csv.h"

#include <csv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/cp437.h"

namespace vox::tool {
namespace {

// libcsv trims blanks around unquoted fields by default; a blank is data here.
int NoSpace(unsigned char) { return 0; }

// libcsv gathers a field in a buffer that it grows as the field goes on, a
// block at a time; this refuses to grow it much past the longest field taken,
// so that parsing stops there (CSV_ENOMEM) instead of following a field of any
// length.
constexpr size_t kFieldBuffer = kMaxCsvField + 1024;
void* BoundedRealloc(void* p, size_t n) {
  return n > kFieldBuffer ? nullptr : std::realloc(p, n);
}

std::string LongField(int line) {
  return "line " + std::to_string(line) + ": a field longer than " + std::to_string(kMaxCsvField) +
         " bytes: not a collection's value";
}

std::string TooBig(int line) {
  return "line " + std::to_string(line) + ": a row of more than " + std::to_string(kMaxCsvFields) +
         " fields or " + std::to_string(kMaxCsvRow) + " bytes: not a collection's row";
}

bool ValidUtf8(std::string_view s) {
  while (!s.empty()) {
    if (static_cast<unsigned char>(s[0]) < 0x80) {
      s.remove_prefix(1);
      continue;
    }
    char32_t cp;
    int n = platform::DecodeUtf8(s, cp);
    if (n <= 0) return false;
    s.remove_prefix(size_t(n));
  }
  return true;
}

struct Reader {
  const std::function<bool(CsvRow&)>* on_row;
  CsvRow row;
  int line = 1;            // the line being fed
  bool need_start = true;  // the next byte that is not a line end starts a row
  bool stopped = false;
  int bad_line = 0;        // a field that is not UTF-8 ended on this line
  int too_big = 0;         // the row starting on this line has too many fields or bytes
  int long_field = 0;      // a field too long ended on this line
  size_t row_bytes = 0;    // of the row's fields so far, each with its separator
  int rows = 0;

  static void Field(void* s, size_t n, void* data) {
    auto* r = static_cast<Reader*>(data);
    if (r->stopped || r->too_big || r->long_field) return;
    if (n > kMaxCsvField) {
      r->long_field = r->line;
      return;
    }
    r->row_bytes += n + 1;
    if (r->row.fields.size() == kMaxCsvFields || r->row_bytes > kMaxCsvRow) {
      r->too_big = r->row.line;
      r->row.fields.clear();
      return;
    }
    std::string f(static_cast<const char*>(s), n);
    if (!r->bad_line && !ValidUtf8(f)) r->bad_line = r->line;
    r->row.fields.push_back(std::move(f));
  }
  static void Row(int, void* data) {
    auto* r = static_cast<Reader*>(data);
    r->need_start = true;
    r->row_bytes = 0;
    if (r->stopped || r->bad_line || r->too_big || r->long_field) {
      r->row.fields.clear();
      return;
    }
    ++r->rows;
    if (!(*r->on_row)(r->row)) r->stopped = true;
    r->row.fields.clear();
  }
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string ReadCsv(const std::string& path, const std::function<bool(CsvRow&)>& on_row) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return "cannot open " + path + ": " + std::strerror(errno);
  csv_parser p;
  if (csv_init(&p, CSV_STRICT | CSV_STRICT_FINI) != 0) return "out of memory";
  std::unique_ptr<csv_parser, void (*)(csv_parser*)> free_parser(&p, csv_free);
  csv_set_space_func(&p, NoSpace);
  csv_set_realloc_func(&p, BoundedRealloc);
  Reader r;
  r.on_row = &on_row;

  // Feeds one piece that holds no line end except perhaps at its end.
  auto feed = [&](const char* s, size_t n) -> std::string {
    if (std::memchr(s, 0, n)) return "line " + std::to_string(r.line) + ": a NUL byte: not a text file";
    if (r.need_start) {
      for (size_t i = 0; i < n; ++i) {
        if (s[i] != '\n' && s[i] != '\r') {
          r.row.line = r.line;
          r.need_start = false;
          break;
        }
      }
    }
    if (csv_parse(&p, s, n, Reader::Field, Reader::Row, &r) != n) {
      if (csv_error(&p) == CSV_ENOMEM) return LongField(r.line);
      return "line " + std::to_string(r.line) + ": broken quoting";
    }
    if (r.long_field) return LongField(r.long_field);
    if (r.too_big) return TooBig(r.too_big);
    if (r.bad_line) return "line " + std::to_string(r.bad_line) + ": not UTF-8 text";
    return {};
  };

  std::vector<char> buf(1 << 16);
  bool first = true, any = false;
  while (!r.stopped) {
    size_t n = std::fread(buf.data(), 1, buf.size(), f.get());
    if (n == 0) {
      if (std::ferror(f.get())) return "cannot read " + path + ": " + std::strerror(errno);
      break;
    }
    const char* s = buf.data();
    if (first && n >= 3 && std::memcmp(s, "\xEF\xBB\xBF", 3) == 0) {
      s += 3;
      n -= 3;
    }
    first = false;
    if (n > 0) any = true;
    while (n > 0 && !r.stopped) {
      const char* nl = static_cast<const char*>(std::memchr(s, '\n', n));
      size_t take = nl ? size_t(nl - s) + 1 : n;
      std::string err = feed(s, take);
      if (!err.empty()) return err;
      if (nl) ++r.line;
      s += take;
      n -= take;
    }
  }
  if (!any) return "the file is empty";
  if (!r.stopped) {
    if (csv_fini(&p, Reader::Field, Reader::Row, &r) != 0 || csv_error(&p) == CSV_EPARSE)
      return "line " + std::to_string(r.row.line) + ": a quoted field is not closed";
    if (r.long_field) return LongField(r.long_field);
    if (r.too_big) return TooBig(r.too_big);
    if (r.bad_line) return "line " + std::to_string(r.bad_line) + ": not UTF-8 text";
  }
  if (r.rows == 0 && !r.stopped) return "the file is empty";
  return {};
}

bool NeedsFormulaMark(std::string_view text) {
  const size_t at = text.find_first_not_of('\'');
  return at != std::string_view::npos && std::strchr("=+-@\t\r", text[at]) != nullptr && text[at] != '\0';
}

void AppendTextCell(std::string& out, std::string_view text) {
  if (!NeedsFormulaMark(text)) {
    AppendCsvField(out, text);
    return;
  }
  std::string marked;
  marked.reserve(text.size() + 1);
  marked += '\'';
  marked += text;
  AppendCsvField(out, marked);
}

std::string_view WithoutFormulaMark(std::string_view cell) {
  if (!cell.empty() && cell.front() == '\'' && NeedsFormulaMark(cell)) cell.remove_prefix(1);
  return cell;
}

void AppendCsvField(std::string& out, std::string_view field) {
  bool quote = !field.empty() && (field.front() == ' ' || field.back() == ' ');
  for (size_t i = 0; i < field.size() && !quote; ++i) {
    const char c = field[i];
    quote = c == ',' || c == '"' || c == '\n' || c == '\r';
  }
  if (!quote) {
    out.append(field);
    return;
  }
  size_t need = csv_write(nullptr, 0, field.data(), field.size());
  size_t at = out.size();
  out.resize(at + need);
  csv_write(out.data() + at, need, field.data(), field.size());
}

}  // namespace vox::tool
