// voxtool import: CSV rows (our own export or a Discogs collection export)
// checked and added to the catalogue in batches.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "catalogue/records.h"
#include "tools/voxtool/csv.h"

namespace vox::platform {
class Env;
}

namespace vox::tool {

enum class CsvFormat { kAuto, kVoxmeril, kDiscogs };

// The header row of our export.
inline constexpr const char* kExportColumns[] = {"number", "type",  "artist",  "recording",
                                                 "order_number", "year", "reorder", "notes"};

struct ImportOptions {
  std::string file;
  CsvFormat format = CsvFormat::kAuto;
  bool dry_run = false;
  char default_type = 0;  // R, T, C or V for rows whose type is missing or unknown
  bool strict = false;    // refuse a row instead of cutting a long value
  bool allow_duplicates = false;
  int batch_rows = 1000;  // most rows in one batch
  // Most journal bytes of one batch (about): each row whose keys land on pages
  // that the batch has not touched yet adds their 4 KiB images, so a batch into
  // a large catalogue holds some 60 rows, into a small one up to batch_rows.
  size_t batch_budget = 512u << 10;
  bool progress = false;  // a progress bar on stderr
  platform::Env* env = nullptr;  // the file layer (tests put a faulty one here)
};

struct ImportSummary {
  int read = 0, added = 0, cut = 0, skipped = 0, refused = 0;
  std::vector<int> batches;  // rows added by each batch, in order
  std::string fatal;         // set when the import stopped (exit status 2)
};

// Runs an import into the catalogue in dir; the report (one line per refused,
// cut or skipped row, then the summary) goes to `report`. Returns the exit
// status: 0, 1 when some rows were refused, 2 when the import could not run
// (nothing written, unless a file error stopped it after whole batches).
int RunImport(const std::string& dir, const ImportOptions& options, std::FILE* report,
              ImportSummary* summary = nullptr);

// ---- rows (import_rows.cpp) -------------------------------------------------

// A row ready to be added.
struct Candidate {
  int line = 0;
  AlbBuffer rec{};      // record and notes; TAPE_NUM 0 until a number is given
  int32_t given = 0;    // the recording number the file gives (0: none)
  std::string cuts;     // the values that were cut, for the report
  std::vector<std::string> folds;  // the values the letter fold changed, for the report
};

// Reads the header row, then turns each data row into a candidate.
class RowConverter {
 public:
  explicit RowConverter(const ImportOptions& o) : options_(o) {}

  // Decides the format from the header; an error message when it is unknown
  // or does not fit the format asked for.
  std::string Header(const CsvRow& header);
  CsvFormat format() const { return format_; }

  // Converts a data row. Returns false with *refusal when the row is refused;
  // otherwise *cuts names every value that was cut.
  bool Convert(const CsvRow& row, Candidate* c, std::vector<std::string>* cuts,
               std::string* refusal) const;

 private:
  bool ConvertOwn(const CsvRow& row, Candidate* c, std::vector<std::string>* cuts,
                  std::string* refusal) const;
  bool ConvertDiscogs(const CsvRow& row, Candidate* c, std::vector<std::string>* cuts,
                      std::string* refusal) const;
  const std::string& Col(const CsvRow& row, const char* name) const;

  const ImportOptions& options_;
  CsvFormat format_ = CsvFormat::kAuto;
  size_t width_ = 0;  // fields in the header
  std::vector<std::pair<std::string, size_t>> columns_;  // lower-case name -> index
};

}  // namespace vox::tool
