// The rows of an import: the header decides the format; each data row becomes
// a recording, or is refused with its reason.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "tools/voxtool/discogs.h"
#include "tools/voxtool/import.h"
#include "tools/voxtool/text.h"

namespace vox::tool {
namespace {

const char* const kDiscogsNeeded[] = {"catalog#", "artist", "title", "format", "released"};
const char* const kOwnNeeded[] = {"type", "artist", "recording"};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& ch : out) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A whole number, optionally signed, within [lo, hi].
bool WholeNumber(std::string_view s, long lo, long hi, long* v) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
  return ec == std::errc{} && p == s.data() + s.size() && !s.empty() && *v >= lo && *v <= hi;
}

// What the report says of a value that the fold changed: the original and
// what is stored (both UTF-8).
std::string Folded(const char* what, std::string_view original, const std::string& cp437) {
  return std::string(what) + " " + QuoteValue(original) + " as " +
         QuoteValue(FieldToUtf8(cp437.data(), cp437.size()));
}

// Stores a text value (UTF-8) into a blank-padded field of `width` bytes.
bool SetText(std::string_view utf8, char* field, size_t width, const char* what, bool strict,
             std::vector<std::string>* cuts, std::vector<std::string>* folds, std::string* refusal) {
  std::string b;
  bool folded = false;
  std::string problem = ToCp437(utf8, &b, &folded);
  if (!problem.empty()) {
    *refusal = std::string(what) + ": " + problem;
    return false;
  }
  if (folded) folds->push_back(Folded(what, utf8, b));
  while (!b.empty() && b.back() == ' ') b.pop_back();
  if (b.size() > width) {
    if (strict) {
      *refusal = std::string(what) + " longer than " + std::to_string(width) + " characters";
      return false;
    }
    cuts->push_back(std::string(what) + " cut to " + std::to_string(width) + " characters");
    b.resize(width);
  }
  std::memset(field, ' ', width);
  std::memcpy(field, b.data(), b.size());
  return true;
}

// Notes text (UTF-8 paragraphs whose lines end with LF, CRLF or CR) as code
// page 437 lines. The text is split at its line breaks before it is
// converted, so that a character shown by the byte 0x0A or 0x0D stays a
// character.
bool NotesLines(const std::vector<std::string>& paragraphs, std::vector<std::string>* lines,
                std::vector<std::string>* folds, std::string* refusal) {
  for (const auto& p : paragraphs) {
    size_t at = 0;
    for (;;) {
      size_t end = p.find_first_of("\r\n", at);
      const std::string_view line = std::string_view(p).substr(at, end == std::string::npos ? end : end - at);
      std::string b;
      bool folded = false;
      std::string problem = ToCp437(line, &b, &folded);
      if (!problem.empty()) {
        *refusal = "notes: " + problem;
        return false;
      }
      if (folded) folds->push_back(Folded("notes", line, b));
      lines->push_back(std::move(b));
      if (end == std::string::npos) break;
      at = end + (p.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
  }
  return true;
}

// Stores notes text, word-wrapped when a line is longer than 40 or there are
// more than fit. A last line of its own (`last`, code page 437, at most 40
// characters) goes right after the text and is never cut: the end of the text
// is cut first.
bool SetNotes(const std::vector<std::string>& paragraphs, char* notes, bool strict,
              std::vector<std::string>* cuts, std::vector<std::string>* folds, std::string* refusal,
              const std::string& last = {}) {
  std::vector<std::string> lines;
  if (!NotesLines(paragraphs, &lines, folds, refusal)) return false;
  const int room = last.empty() ? kNotesLines : kNotesLines - 1;
  if (!LayNotes(lines, notes, room)) {
    if (strict) {
      *refusal = "notes longer than 4 lines of 40";
      return false;
    }
    cuts->push_back(last.empty() ? "notes cut to 4 lines of 40"
                                 : "notes cut to 4 lines of 40 (the end of the text; the condition line is kept)");
  }
  if (!last.empty()) {
    int used = room;
    while (used > 0 && std::string_view(notes + (used - 1) * kNotesWidth, kNotesWidth).find_first_not_of(' ') ==
                           std::string_view::npos)
      --used;
    std::memcpy(notes + used * kNotesWidth, last.data(), std::min(last.size(), size_t(kNotesWidth)));
  }
  return true;
}

// The short form of a Discogs grading: "Very Good Plus (VG+)" -> "VG+", "Near
// Mint (NM or M-)" -> "NM"; the sleeve's "Generic", "Not Graded" and "No Cover"
// -> "Gen", "NG", "None"; any other text as it is.
std::string ShortGrade(std::string_view grade) {
  grade = Trim(grade);
  const size_t open = grade.rfind('(');
  if (open != std::string_view::npos && grade.back() == ')') {
    std::string_view inner = grade.substr(open + 1, grade.size() - open - 2);
    return std::string(Trim(inner.substr(0, inner.find(" or "))));
  }
  const std::pair<std::string_view, const char*> kNamed[] = {
      {"Generic", "Gen"}, {"Not Graded", "NG"}, {"No Cover", "None"}};
  for (const auto& [name, abbr] : kNamed)
    if (Lower(grade) == Lower(name)) return abbr;
  return std::string(grade);
}

// "Media VG+ / Sleeve VG / Rating 4" from the parts that are given.
std::string ConditionLine(std::string_view media, std::string_view sleeve, std::string_view rating) {
  std::string out;
  auto part = [&](const char* name, const std::string& value) {
    if (value.empty()) return;
    if (!out.empty()) out += " / ";
    out += std::string(name) + " " + value;
  };
  part("Media", ShortGrade(media));
  part("Sleeve", ShortGrade(sleeve));
  rating = Trim(rating);
  part("Rating", rating == "0" ? std::string() : std::string(rating));
  return out;
}

// The form and the lists show a year in four digits; the form's minus key
// makes one negative, so our own export may hold years down to -9999.
constexpr long kLastYear = 9999;
constexpr long kFirstOwnYear = -9999;

bool TypeLetter(char c) { return c == 'R' || c == 'T' || c == 'C' || c == 'V'; }

}  // namespace

std::string RowConverter::Header(const CsvRow& header) {
  columns_.clear();
  width_ = header.fields.size();
  for (size_t i = 0; i < header.fields.size(); ++i) {
    std::string name = Lower(Trim(header.fields[i]));
    for (const auto& c : columns_)
      if (c.first == name) return "line " + std::to_string(header.line) + ": column " + QuoteValue(name) + " twice";
    columns_.emplace_back(std::move(name), i);
  }
  auto has_all = [&](const auto& names) {
    for (const char* n : names)
      if (std::none_of(columns_.begin(), columns_.end(), [&](const auto& c) { return c.first == n; }))
        return false;
    return true;
  };
  const bool own = has_all(kOwnNeeded), discogs = has_all(kDiscogsNeeded);
  format_ = options_.format;
  if (format_ == CsvFormat::kAuto) format_ = own ? CsvFormat::kVoxmeril : discogs ? CsvFormat::kDiscogs : CsvFormat::kAuto;
  const std::string at = "line " + std::to_string(header.line) + ": ";
  if (format_ == CsvFormat::kAuto)
    return at + "unknown header: neither voxtool's export (number,type,artist,recording,...) "
                "nor a Discogs collection export (Catalog#,Artist,Title,...)";
  if (format_ == CsvFormat::kVoxmeril) {
    if (!own) return at + "not the header of voxtool's export: type, artist and recording are needed";
    for (const auto& c : columns_) {
      if (std::none_of(std::begin(kExportColumns), std::end(kExportColumns),
                       [&](const char* n) { return c.first == n; }))
        return at + "unknown column " + QuoteValue(c.first);
    }
  }
  if (format_ == CsvFormat::kDiscogs && !discogs)
    return at + "not a Discogs collection export: Catalog#, Artist, Title, Format and Released are needed";
  return {};
}

const std::string& RowConverter::Col(const CsvRow& row, const char* name) const {
  static const std::string kNone;
  for (const auto& c : columns_)
    if (c.first == name) return row.fields[c.second];
  return kNone;
}

bool RowConverter::Convert(const CsvRow& row, Candidate* c, std::vector<std::string>* cuts,
                           std::string* refusal) const {
  if (row.fields.size() != width_) {
    *refusal = std::to_string(row.fields.size()) + " fields where the header has " + std::to_string(width_);
    return false;
  }
  c->line = row.line;
  std::memset(c->rec.record(), ' ', sizeof c->rec);
  c->rec.TAPE_NUM = 0;
  c->rec.YEAR_RELEA = 0;
  c->given = 0;
  c->folds.clear();
  return format_ == CsvFormat::kDiscogs ? ConvertDiscogs(row, c, cuts, refusal)
                                        : ConvertOwn(row, c, cuts, refusal);
}

bool RowConverter::ConvertOwn(const CsvRow& row, Candidate* c, std::vector<std::string>* cuts,
                              std::string* refusal) const {
  AlbBuffer& r = c->rec;
  const bool strict = options_.strict;
  long v = 0;
  std::string_view number = Trim(Col(row, "number"));
  if (!number.empty()) {
    if (!WholeNumber(number, 1, 32767, &v)) {
      *refusal = "recording number " + QuoteValue(number) + " is not a whole number from 1 to 32767";
      return false;
    }
    c->given = int32_t(v);
  }
  std::string type = std::string(Trim(Col(row, "type")));
  if (type.size() == 1) type[0] = char(std::toupper(static_cast<unsigned char>(type[0])));
  if (type.size() != 1 || !TypeLetter(type[0])) {
    if (!options_.default_type) {
      *refusal = "type " + QuoteValue(type) + " is not R, T, C or V";
      return false;
    }
    type = std::string(1, options_.default_type);
  }
  r.REC_TYPE[0] = type[0];
  // The texts as stored, without the apostrophe the export puts before a
  // text that a spreadsheet would take for a formula.
  auto text = [&](const char* name) { return WithoutFormulaMark(Col(row, name)); };
  std::vector<std::string>* folds = &c->folds;
  if (!SetText(text("artist"), r.GROUP_NAME, sizeof r.GROUP_NAME, "artist", strict, cuts, folds, refusal) ||
      !SetText(text("recording"), r.ALBUM_NAME, sizeof r.ALBUM_NAME, "recording", strict, cuts, folds,
               refusal) ||
      !SetText(text("order_number"), r.ORDER_NUM, sizeof r.ORDER_NUM, "order number", strict, cuts, folds,
               refusal))
    return false;
  std::string_view year = Trim(Col(row, "year"));
  if (!year.empty()) {
    if (!WholeNumber(year, kFirstOwnYear, kLastYear, &v)) {
      *refusal = "year " + QuoteValue(year) + " is not a year from -9999 to 9999";
      return false;
    }
    r.YEAR_RELEA = int16_t(v);
  }
  std::string_view reorder = Trim(Col(row, "reorder"));
  if (reorder.size() == 1 && std::strchr("YyNn", reorder[0])) {
    r.REORDER[0] = char(std::toupper(static_cast<unsigned char>(reorder[0])));
  } else if (!reorder.empty()) {
    *refusal = "reorder " + QuoteValue(reorder) + " is not Y or N";
    return false;
  }
  return SetNotes({std::string(text("notes"))}, r.NOTES, strict, cuts, folds, refusal);
}

bool RowConverter::ConvertDiscogs(const CsvRow& row, Candidate* c, std::vector<std::string>* cuts,
                                  std::string* refusal) const {
  AlbBuffer& r = c->rec;
  const bool strict = options_.strict;
  std::string why;
  char type = TypeOfFormat(Col(row, "format"), &why);
  if (!type) {
    if (!options_.default_type) {
      *refusal = why;
      return false;
    }
    type = options_.default_type;
  }
  r.REC_TYPE[0] = type;
  r.REORDER[0] = 'N';
  std::vector<std::string>* folds = &c->folds;
  if (!SetText(StripDisambiguation(Trim(Col(row, "artist"))), r.GROUP_NAME, sizeof r.GROUP_NAME, "artist",
               strict, cuts, folds, refusal) ||
      !SetText(Trim(Col(row, "title")), r.ALBUM_NAME, sizeof r.ALBUM_NAME, "recording", strict, cuts, folds,
               refusal) ||
      !SetText(Trim(Col(row, "catalog#")), r.ORDER_NUM, sizeof r.ORDER_NUM, "order number", strict, cuts, folds,
               refusal))
    return false;
  // Released: a year, or a date that starts with one ("1977-05-00").
  std::string_view released = Trim(Col(row, "released"));
  std::string_view year = released.substr(0, std::min(released.find('-', 1), released.size()));
  long v = 0;
  if (!year.empty() && !WholeNumber(year, 0, kLastYear, &v)) {
    *refusal = "released " + QuoteValue(released) + " is not a year from 0 to 9999";
    return false;
  }
  r.YEAR_RELEA = int16_t(v);
  std::vector<std::string> paragraphs;
  std::string_view label = Trim(Col(row, "label"));
  if (!label.empty()) paragraphs.emplace_back(label);
  std::string_view notes = Trim(Col(row, "collection notes"));
  if (!notes.empty()) paragraphs.emplace_back(notes);
  // The media and sleeve condition and the rating, as the last line.
  std::string condition;
  std::vector<std::string> condition_lines;
  if (!NotesLines({ConditionLine(Col(row, "collection media condition"), Col(row, "collection sleeve condition"),
                                 Col(row, "rating"))},
                  &condition_lines, folds, refusal))
    return false;
  condition = condition_lines.front();
  if (condition.size() > size_t(kNotesWidth)) {
    cuts->push_back("condition line cut to 40 characters");
    condition.resize(size_t(kNotesWidth));
  }
  return SetNotes(paragraphs, r.NOTES, strict, cuts, folds, refusal, condition);
}

}  // namespace vox::tool
