// The journal of a file set: its generations (salt), the parse and the scan of
// its entries, the encoding and the append of a new entry, and its own side of
// a checkpoint.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/internal/base.h"
#include "store/internal/format.h"

namespace vox::store {

// What the journal holds for a data file's header.
struct JournalScan {
  std::vector<Bytes> chain;  // the entries to replay, in order
  std::string damage;        // empty when the journal is sound
  bool harmless = false;     // damaged, but holding nothing the files lack
  uint64_t break_at = 0;     // where the chain ends
  std::vector<Bytes> later;  // damaged: the whole entries after the break
};

// The entries since the last checkpoint belong to one generation (salt); the data
// file's header names the generation and where its next entry goes (jend).
// Entries of another generation, or past jend, are never replayed; a damaged chain
// is reported before anything is written (invariant 4). An entry holds every
// image of one operation, the data file's header last, and is checksummed; it is
// durable before any of its images reaches the files (invariant 2).
class Journal {
 public:
  // file: the journal file as the engine opens and closes it; data_name: the data
  // file's name, for the reports; file_count: the files of the set that entries
  // may name; notes: whether the set has a notes file (entries for it are valid).
  Journal(const std::unique_ptr<EnvFile>& file, const std::string& data_name, int file_count,
          bool notes)
      : file_(file), data_name_(data_name), file_count_(file_count), notes_(notes) {}

  // The generation the journal's own header names; 0 when that header is damaged.
  uint64_t Salt();

  // The entry at off of the journal's bytes j, when it is whole, of this salt and
  // (unless 0) this sequence, and ends with the data file's header.
  std::optional<Bytes> ParseEntry(const Bytes& j, uint64_t off, uint64_t salt, uint64_t seq) const;
  static fmt::DatHeader EntryHeaderImage(const Bytes& e);

  // For a data file header h whose busy mark says an operation was being
  // applied: that operation's entry, with where it lies, when it is whole in its
  // structure (every write in place, its own header image last) but fails its
  // checksum. A damaged byte there: the operation can be neither completed nor
  // told undone, as its images may have begun to reach the files. (An append
  // cut short by a crash leaves no such entry, and no file touched.)
  std::optional<std::pair<uint64_t, Bytes>> DamagedInterrupted(const fmt::DatHeader& h);
  static uint64_t EntrySeq(const Bytes& e);

  // An entry's images: the data file's header (which a commit puts at offset 0
  // of the data file) or all the others.
  static void EntryWrites(const Bytes& e, bool header, std::vector<Pending>* out);

  // What the journal holds for the data file's header h.
  JournalScan Scan(const fmt::DatHeader& h);
  // The chain of journal bytes j in generation salt from its start, which must
  // reach need_end with the entry of sequence need_seq.
  JournalScan WalkChain(const Bytes& j, uint64_t salt, uint64_t need_end, uint64_t need_seq);

  // The writes of a replay of es: every image in order, the last header last.
  static void PlanWrites(const std::vector<Bytes>& es, std::vector<Pending>* out);

  // The size of the entry of writes followed by the data file's header, which
  // a commit adds last.
  static size_t EntrySize(const std::vector<Pending>& writes);
  // The entry of writes, the header now last (size bytes, as EntrySize counted
  // them), in generation salt with sequence seq.
  static Bytes Encode(const std::vector<Pending>& writes, uint64_t salt, uint64_t seq, size_t size);
  // Writes entry e at byte at, growing the file first when it would pass its end,
  // and makes it durable.
  void Append(uint64_t at, const Bytes& e);

  // The journal's side of a checkpoint, once every file of the set is durable:
  // a new generation after both the journal's and the data file's (data_salt),
  // durable; the file keeps its size. Returns the new salt.
  uint64_t Restart(uint64_t data_salt);

  // A new journal, empty, in generation salt.
  void Create(uint64_t salt);

 private:
  // The journal's bytes, up to its working size.
  Bytes ReadAll();
  std::optional<Bytes> Parse(const Bytes& j, uint64_t off, uint64_t salt, uint64_t seq,
                             bool sum_checked) const;
  std::string Name() const { return Companion(data_name_, "JNL"); }

  const std::unique_ptr<EnvFile>& file_;
  const std::string& data_name_;
  int file_count_;
  bool notes_;
  // The journal's size as an append last saw it, in generation seen_salt_.
  uint64_t seen_salt_ = 0, seen_size_ = 0;
};

}  // namespace vox::store
