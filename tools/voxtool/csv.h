// CSV (RFC 4180) through libcsv: reading a file row by row with the line each
// row starts on, and quoting fields for writing.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vox::tool {

struct CsvRow {
  int line = 0;  // the file's line (from 1) on which the row starts
  std::vector<std::string> fields;
};

// What one row may hold. A file that goes beyond is refused at the row that
// does, before the parser's memory grows with it: no collection has a value of
// 64 KiB, and a row with more fields than this is no collection's row.
inline constexpr size_t kMaxCsvField = 64 * 1024;
inline constexpr size_t kMaxCsvRow = 1024 * 1024;  // its fields' bytes and separators
inline constexpr size_t kMaxCsvFields = 1000;

// Reads the CSV file at path and hands each row to on_row, which returns false
// to stop reading. A UTF-8 byte order mark is skipped; rows end with CRLF or
// LF; blank lines are passed over; quoted fields may hold commas, doubled
// quotes and line breaks. Returns an empty string when the whole file (or all
// up to the stop) was read, else what went wrong, naming the line: a file that
// cannot be read, a NUL byte (not a text file), bytes that are not UTF-8,
// broken quoting, a field or row over the limits above, or an empty file.
std::string ReadCsv(const std::string& path, const std::function<bool(CsvRow&)>& on_row);

// Appends one field: as it is, or quoted (with its quotes doubled) when it
// holds a comma, a quote or a line break, or begins or ends with a blank.
void AppendCsvField(std::string& out, std::string_view field);

// A spreadsheet takes a cell that begins with =, +, -, @, a tab or a carriage
// return for a formula (and runs it). Our export writes such a text with an
// apostrophe in front, which a spreadsheet shows as text; so does it a text
// that already begins with apostrophes followed by one of those, so that
// taking one apostrophe off on import gives back exactly what was stored.
bool NeedsFormulaMark(std::string_view text);
// AppendCsvField of the text, marked when it needs it.
void AppendTextCell(std::string& out, std::string_view text);
// A cell of our own export as it was stored: one leading apostrophe taken off
// where the export put it. Any other text is returned as it is ("'Til Tuesday").
std::string_view WithoutFormulaMark(std::string_view cell);

}  // namespace vox::tool
