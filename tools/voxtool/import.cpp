// voxtool import: reads and checks every row first, so that bad input writes
// nothing; then adds the rows in batches, each one locked, journaled operation
// of the store, raising the control record as the form does.
#include "tools/voxtool/import.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <tuple>

#include "catalogue/files.h"
#include "catalogue/fold.h"
#include "platform/env.h"
#include "platform/exit.h"
#include "store/file.h"
#include "catalogue/control.h"
#include "tools/voxtool/commands.h"
#include "tools/voxtool/text.h"

namespace vox::tool {
namespace {

// A catalogue holds at most this many recordings; a file with more rows is
// refused before anything is written.
constexpr int kMaxRows = catalogue::kMaxRecordingNumber;

struct ReportLine {
  int line;
  std::string text;
};

// Type, artist (folded as the artist key folds it) and name: what makes a row
// the same recording as one already stored.
using SameKey = std::tuple<char, std::string, std::string>;

// Within one file the order number counts too, since pressings share names.
using RepeatKey = std::tuple<SameKey, std::string>;

SameKey KeyOf(const AlbBuffer& r) {
  std::string artist(r.GROUP_NAME, sizeof r.GROUP_NAME);
  for (auto& ch : artist) ch = char(catalogue::FoldCase(uint8_t(ch)));
  return {r.REC_TYPE[0], artist, std::string(r.ALBUM_NAME, sizeof r.ALBUM_NAME)};
}

// What the catalogue holds when the import starts.
struct Stored {
  catalogue::TakenNumbers numbers;
  std::map<SameKey, int16_t> recordings;  // -> recording number
  int32_t control = 0;
  int count = 0;
};

// Opens (creating when missing, as start-up does) both file sets of dir.
bool OpenCatalogue(store::DataFile& alb, store::DataFile& ctl, bool create, std::string* error) {
  for (store::DataFile* f : {&alb, &ctl}) {
    f->Open();
    if (store::ErrorCode() == store::kFileNotFound && create) {
      f->Create();
      f->Open();
    }
    if (store::ErrorCode() != 0) {
      *error = f->decl().data_name + ": " + store::ErrorText();
      return false;
    }
  }
  if (create) catalogue::EnsureControlRecord(ctl);  // a dry run writes nothing
  return true;
}

Stored ReadStored(store::DataFile& alb, store::DataFile& ctl, const AlbBuffer& buf, const CtlBuffer& cbuf) {
  Stored s;
  alb.SetOrder(catalogue::kNumKey);
  while (!alb.Eof()) {
    alb.Next();
    if (store::ErrorCode() != 0) break;
    ++s.count;
    if (buf.TAPE_NUM > 0) s.numbers.set(size_t(buf.TAPE_NUM));
    s.recordings.emplace(KeyOf(buf), buf.TAPE_NUM);
  }
  ctl.Get(1);
  if (store::ErrorCode() == 0) s.control = cbuf.TAPE_NUM;
  return s;
}

void Progress(int done, int total) {
  constexpr int kWidth = 40;
  int filled = total ? int(int64_t(done) * kWidth / total) : kWidth;
  std::fprintf(stderr, "\rimporting [%s%s] %d/%d", std::string(size_t(filled), '#').c_str(),
               std::string(size_t(kWidth - filled), '.').c_str(), done, total);
  if (done == total) std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

int RunImport(const std::string& dir, const ImportOptions& o, std::FILE* out, ImportSummary* summary_out) {
  ImportSummary sum;
  std::vector<ReportLine> report;
  auto finish = [&](int status) {
    std::stable_sort(report.begin(), report.end(), [](auto& a, auto& b) { return a.line < b.line; });
    // Values in the texts are quoted and cut already; file names and the rest
    // are made printable here, so that nothing in a file reaches the terminal raw.
    for (const auto& r : report) std::fprintf(out, "line %d: %s\n", r.line, Printable(r.text).c_str());
    if (!sum.fatal.empty()) std::fprintf(out, "voxtool import: %s\n", Printable(sum.fatal).c_str());
    if (sum.fatal.empty() || sum.added > 0 || !report.empty())
      std::fprintf(out, "%sread %d, added %d, cut %d, skipped %d, refused %d\n",
                   o.dry_run ? "dry run, nothing written: " : "", sum.read, sum.added, sum.cut, sum.skipped,
                   sum.refused);
    if (summary_out) *summary_out = sum;
    return status;
  };

  if (!platform::DefaultEnv()->Exists(dir)) {
    sum.fatal = "no catalogue in " + dir + " (no such folder)";
    return finish(2);
  }

  // 1. Read and check every row.
  RowConverter conv(o);
  std::vector<Candidate> rows;
  std::string header_error;
  bool header = false, too_many = false;
  int too_many_line = 0;
  std::string read_error = ReadCsv(o.file, [&](CsvRow& row) {
    if (!header) {
      header = true;
      header_error = conv.Header(row);
      return header_error.empty();
    }
    if (sum.read == kMaxRows) {
      too_many = true;
      too_many_line = row.line;
      return false;
    }
    ++sum.read;
    Candidate c;
    std::vector<std::string> cuts;
    std::string refusal;
    if (!conv.Convert(row, &c, &cuts, &refusal)) {
      ++sum.refused;
      report.push_back({row.line, "refused: " + refusal});
      return true;
    }
    for (size_t i = 0; i < cuts.size(); ++i) c.cuts += (i ? ", " : "") + cuts[i];
    if (!c.folds.empty()) {
      std::string text = "folded: ";
      for (size_t i = 0; i < c.folds.size(); ++i) text += (i ? ", " : "") + c.folds[i];
      report.push_back({row.line, std::move(text)});
    }
    rows.push_back(std::move(c));
    return true;
  });
  std::string fatal = !read_error.empty() ? read_error : header_error;
  if (too_many)
    fatal = "line " + std::to_string(too_many_line) + ": more rows than a catalogue can hold (" +
            std::to_string(kMaxRows) + ")";
  if (!fatal.empty()) {
    sum = ImportSummary{};
    report.clear();
    sum.fatal = o.file + ": " + fatal + "; nothing imported";
    return finish(2);
  }

  // 2. What is stored already; which rows are the same recordings; numbers.
  AlbBuffer buf{};
  CtlBuffer cbuf{};
  store::DataFile alb(catalogue::AlbDecl(), buf.record(), buf.NOTES, dir, o.env);
  store::DataFile ctl(catalogue::CtlDecl(), cbuf.record(), nullptr, dir, o.env);
  try {
    Stored stored;
    const bool exists = platform::DefaultEnv()->Exists(dir + "/" + catalogue::AlbDecl().data_name);
    if (exists || !o.dry_run) {
      std::string error;
      if (!OpenCatalogue(alb, ctl, !o.dry_run, &error)) {
        sum.fatal = error;
        return finish(2);
      }
      stored = ReadStored(alb, ctl, buf, cbuf);
    }
    std::vector<Candidate> accepted;
    std::map<RepeatKey, int> first_line;  // rows of this file taken so far -> their line
    for (auto& c : rows) {
      if (!o.allow_duplicates) {
        auto it = stored.recordings.find(KeyOf(c.rec));
        if (it != stored.recordings.end()) {
          ++sum.skipped;
          report.push_back({c.line, "skipped: already stored as recording " + std::to_string(it->second)});
          continue;
        }
        auto [at, first] = first_line.emplace(
            RepeatKey{KeyOf(c.rec), std::string(c.rec.ORDER_NUM, sizeof c.rec.ORDER_NUM)}, c.line);
        if (!first) {
          ++sum.skipped;
          report.push_back({c.line, "skipped: repeats line " + std::to_string(at->second)});
          continue;
        }
      }
      if (!c.cuts.empty()) {
        ++sum.cut;
        report.push_back({c.line, "cut: " + c.cuts});
      }
      accepted.push_back(c);
    }
    std::vector<Candidate>().swap(rows);  // each step's rows are let go once the next has them
    // Numbers given and free are kept (the first row to give one keeps it);
    // the control value is raised to the highest kept; the other rows take
    // numbers as the form does, above the control value.
    catalogue::TakenNumbers taken = stored.numbers;
    int32_t control = std::max(stored.control, 0);
    std::vector<char> kept(accepted.size(), 0);
    for (size_t i = 0; i < accepted.size(); ++i) {
      int32_t g = accepted[i].given;
      if (g > 0 && !taken.test(size_t(g))) {
        taken.set(size_t(g));
        accepted[i].rec.TAPE_NUM = int16_t(g);
        kept[i] = 1;
        control = std::max(control, g);
      }
    }
    std::vector<Candidate> planned;
    for (size_t i = 0; i < accepted.size(); ++i) {
      Candidate& c = accepted[i];
      if (!kept[i]) {
        int32_t n = catalogue::NextFreeNumber(taken, control, control);
        if (n == 0) {
          ++sum.refused;
          report.push_back({c.line, "refused: no recording number left (the highest is 32767)"});
          continue;
        }
        if (c.given) report.push_back({c.line, "recording number " + std::to_string(c.given) +
                                                   " is taken: stored as " + std::to_string(n)});
        taken.set(size_t(n));
        control = n;
        c.rec.TAPE_NUM = int16_t(n);
      }
      planned.push_back(c);
    }
    if (o.dry_run) {
      sum.added = int(planned.size());
      return finish(sum.refused ? 1 : 0);
    }

    // 3. Add in batches. A number that another station took meanwhile is
    // replaced by the next free one and the row goes into the next batch.
    std::vector<Candidate>().swap(accepted);
    std::deque<Candidate> queue(planned.begin(), planned.end());
    std::vector<Candidate>().swap(planned);
    const int total = int(queue.size());
    std::vector<uint8_t> records;
    std::vector<char> notes;
    std::vector<int> codes;
    while (!queue.empty()) {
      const int n = int(std::min<size_t>(queue.size(), size_t(std::max(o.batch_rows, 1))));
      records.resize(size_t(n) * kAlbRecordLen);
      notes.resize(size_t(n) * kAlbNotesLen);
      codes.assign(size_t(n), -1);
      for (int i = 0; i < n; ++i) {
        std::memcpy(&records[size_t(i) * kAlbRecordLen], queue[size_t(i)].rec.record(), kAlbRecordLen);
        std::memcpy(&notes[size_t(i) * kAlbNotesLen], queue[size_t(i)].rec.NOTES, kAlbNotesLen);
      }
      // The control record is raised while the recording set is still locked,
      // so that no copy of the catalogue holds the batch without it.
      auto raise = [&] {
        int32_t highest = 0;
        for (int i = 0; i < n; ++i)
          if (codes[size_t(i)] == store::kOk) highest = std::max<int32_t>(highest, queue[size_t(i)].rec.TAPE_NUM);
        if (highest > 0) catalogue::RaiseControl(ctl, cbuf.TAPE_NUM, highest);
      };
      // A station waiting for the lock queues at the lock's gate and is served
      // before the next batch takes it, so the batches need no pause between them.
      const int took = alb.AddBatch(records.data(), notes.data(), n, codes.data(), o.batch_budget, raise);
      int added = 0;
      std::vector<Candidate> again;
      for (int i = 0; i < took; ++i) {
        if (codes[size_t(i)] == store::kOk) {
          ++added;
        } else {
          again.push_back(queue[size_t(i)]);
        }
      }
      queue.erase(queue.begin(), queue.begin() + took);
      if (!again.empty()) {
        catalogue::TakenNumbers now = catalogue::StoredNumbers(alb);
        for (const auto& q : queue) now.set(size_t(q.rec.TAPE_NUM));
        ctl.Get(1);
        int32_t ctl_now = store::ErrorCode() == 0 ? cbuf.TAPE_NUM : 0;
        for (auto& c : again) {
          int32_t num = catalogue::NextFreeNumber(now, 0, ctl_now);
          if (num == 0) {
            ++sum.refused;
            report.push_back({c.line, "refused: no recording number left (the highest is 32767)"});
            c.rec.TAPE_NUM = 0;
            continue;
          }
          if (c.given == c.rec.TAPE_NUM)
            report.push_back({c.line, "recording number " + std::to_string(c.given) +
                                          " was taken meanwhile: stored as " + std::to_string(num)});
          now.set(size_t(num));
          c.rec.TAPE_NUM = int16_t(num);
        }
        for (auto it = again.rbegin(); it != again.rend(); ++it)
          if (it->rec.TAPE_NUM != 0) queue.push_front(*it);
      }
      if (added) sum.batches.push_back(added);
      sum.added += added;
      if (o.progress) Progress(total - int(queue.size()), total);
    }
  } catch (const ProgramExit&) {
    // A file error: the store has shown its report; whole batches stay.
    sum.fatal = "stopped by a file error after " + std::to_string(sum.added) + " rows in whole batches";
    return finish(2);
  }
  return finish(sum.refused ? 1 : 0);
}

int Import(const std::string& dir, int argc, char** argv) {
  static const char kUsage[] =
      "usage: voxtool [-C DIR] import FILE [--dry-run] [--format auto|voxmeril|discogs]\n"
      "                [--default-type R|T|C|V] [--strict] [--allow-duplicates]\n"
      "Adds the recordings of a CSV file: voxtool's own export, or a Discogs\n"
      "collection export. Every row is checked first; bad input writes nothing.\n"
      "  --dry-run           check and report, write nothing\n"
      "  --format F          the file's format (default: told by its header)\n"
      "  --default-type T    the type of rows whose format names none of R, T, C, V\n"
      "  --strict            refuse a row whose value is too long instead of cutting it\n"
      "  --allow-duplicates  add a recording even when one with the same type,\n"
      "                      artist and name is stored, and a row that repeats an\n"
      "                      earlier one of the file (type, artist, name, order number)\n"
      "The report (refused, cut and skipped rows, then a summary) goes to stderr.\n"
      "Exit status 0 when all rows went in, 1 when some were refused, 2 when the\n"
      "import could not run.\n";
  if (WantsHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  ImportOptions o;
  auto usage_error = [&](const std::string& what) {
    std::fprintf(stderr, "voxtool import: %s\n%s", what.c_str(), kUsage);
    return 2;
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* v) {
      if (i + 1 >= argc) return false;
      *v = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--dry-run") {
      o.dry_run = true;
    } else if (a == "--strict") {
      o.strict = true;
    } else if (a == "--allow-duplicates") {
      o.allow_duplicates = true;
    } else if (a == "--format") {
      if (!value(&v)) return usage_error("--format needs a value");
      if (v == "auto") o.format = CsvFormat::kAuto;
      else if (v == "voxmeril") o.format = CsvFormat::kVoxmeril;
      else if (v == "discogs") o.format = CsvFormat::kDiscogs;
      else return usage_error("unknown format " + v);
    } else if (a == "--default-type") {
      if (!value(&v)) return usage_error("--default-type needs a value");
      if (v.size() != 1 || !std::strchr("RTCV", v[0])) return usage_error("--default-type is R, T, C or V");
      o.default_type = v[0];
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error("unknown option " + a);
    } else if (o.file.empty()) {
      o.file = a;
    } else {
      return usage_error("one file only");
    }
  }
  if (o.file.empty()) return usage_error("no file named");
  o.progress = !o.dry_run && ::isatty(2);
  return RunImport(dir, o, stderr);
}

}  // namespace vox::tool
