// Finding recordings by any word: the query language (words, phrases, field
// words, ranges), and an in-memory index of the search form of every recording
// that answers a query with the matches and the near misses, in the recording
// list's order. The Find screen and `voxtool find` share both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/records.h"

namespace vox::store {
class DataFile;
}

namespace vox::catalogue {

// The searchable text fields of a recording, in the order the index keeps them.
enum class FindField : uint8_t { Artist, Title, Order, Year, Notes, Any };
inline constexpr int kFindFields = 5;

struct FindToken {
  enum class Kind : uint8_t { Text, Type, Year, Reorder };
  Kind kind = Kind::Text;
  FindField field = FindField::Any;  // Text: the field it must be in (Any: any of them)
  bool plain = false;                // Text: a plain word (the only kind with near misses)
  std::string text;                  // Text: its search form
  char letter = 0;                   // Type: R, T, C or V; Reorder: Y or N
  int from = 0, to = 0;              // Year: inclusive range
};

struct FindQuery {
  std::vector<FindToken> tokens;  // all must match; none: every recording
  std::string error;              // why the query cannot be read; empty when it can
  bool ok() const { return error.empty(); }
};

// A query as the program holds typed text (code page 437).
FindQuery ParseQuery(std::string_view cp437);
// A query given as UTF-8 (the command line): each character to its code page
// 437 form first; one without a form is an error naming it.
FindQuery ParseQueryUtf8(std::string_view utf8);

// Whether some substring of text is within one edit (insertion, deletion or
// substitution) of word.
bool WithinOneEdit(std::string_view text, std::string_view word);

struct FindResults {
  std::vector<int32_t> exact;  // index positions, in the recording list's order
  std::vector<int32_t> near;   // the near misses, in the same order
};

class FindIndex {
 public:
  // Reads the recording file afresh when the file changed since the last read
  // (or was never read); buf is the record and notes buffer the file reads into.
  // Returns true when it read. The buffer then holds the last recording read.
  bool Refresh(store::DataFile& file, AlbBuffer& buf);
  // Builds from recordings given one by one (record number, recording):
  // Clear, Add each, then Finish, which orders them for the searches.
  void Clear();
  void Add(int32_t record, const AlbBuffer& rec);
  void Finish();

  FindResults Search(const FindQuery& q) const;
  // Forgets the tokens kept from earlier searches (a benchmark times a search
  // from nothing).
  void ForgetTokens() const { kept_.clear(); }

  int32_t Count() const { return int32_t(rec_.size()); }
  int32_t Record(int32_t pos) const { return rec_[size_t(pos)].record; }
  int16_t Number(int32_t pos) const { return rec_[size_t(pos)].number; }
  // The search form of one field of the recording at a position.
  std::string_view FieldText(int32_t pos, FindField f) const;
  size_t MemoryBytes() const;

 private:
  struct Entry {
    int32_t record;
    int16_t number;
    int16_t year;
    char type;
    char reorder;    // Y or N
    uint16_t len;    // of its text
    uint32_t start;  // its text in text_: the five fields, each ended by a 0 byte
    char key[30];    // artist with a-z folded to A-Z: the order
  };
  void AppendField(const char* p, size_t n);
  bool Matches(size_t i, const FindToken& t) const;
  std::string_view TextAt(size_t i) const;
  bool NearAt(size_t i, std::string_view word) const;
  std::vector<uint64_t> Worth(std::string_view text) const;
  std::string_view Text(const Entry& e) const;
  void MarkText(const FindToken& t, std::vector<uint64_t>& hit) const;
  const std::vector<uint64_t>& Hits(const FindToken& t) const;

  std::vector<Entry> rec_;        // in result order
  std::string text_;              // in result order
  std::vector<uint32_t> starts_;  // each recording's text start
  // For each trigram class a bit per recording (in result order) that has one
  // of its trigrams: a query's trigrams leave only the recordings worth a look.
  std::vector<uint64_t> slices_;
  size_t words_ = 0;              // 64-bit words of one slice
  // The last tokens' recordings (a bit each), newest first.
  mutable std::vector<std::pair<std::string, std::vector<uint64_t>>> kept_;
  uint64_t stamp_ = 0;
  bool read_ = false;
};

}  // namespace vox::catalogue
