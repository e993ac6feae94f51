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

// Reads the CSV file at path and hands each row to on_row, which returns false
// to stop reading. A UTF-8 byte order mark is skipped; rows end with CRLF or
// LF; blank lines are passed over; quoted fields may hold commas, doubled
// quotes and line breaks. Returns an empty string when the whole file (or all
// up to the stop) was read, else what went wrong, naming the line: a file that
// cannot be read, a NUL byte (not a text file), bytes that are not UTF-8,
// broken quoting, or an empty file.
std::string ReadCsv(const std::string& path, const std::function<bool(CsvRow&)>& on_row);

// Appends one field: as it is, or quoted (with its quotes doubled) when it
// holds a comma, a quote or a line break, or begins or ends with a blank.
void AppendCsvField(std::string& out, std::string_view field);

}  // namespace vox::tool
