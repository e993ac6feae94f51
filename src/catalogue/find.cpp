#include "catalogue/find.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "catalogue/fold.h"
#include "platform/cp437.h"
#include "platform/fold.h"
#include "store/file.h"

namespace vox::catalogue {
namespace {

constexpr std::string_view kKnownFields = "artist, title, order, notes, type, year, reorder";

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// A phrase's text with each run of blanks made one blank.
std::string OneBlank(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

std::string SearchForm(std::string_view cp437) {
  std::string out;
  platform::AppendSearchFold(out, cp437);
  return out;
}

// 0..9999 from 1 to 4 digits (leading zeros allowed); -1 when it is not one.
int YearValue(std::string_view s) {
  if (s.empty() || s.size() > 4) return -1;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// A field word's value: its token for the field named, or an error.
bool FieldToken(const std::string& name, std::string_view value, bool phrase, FindToken* t,
                std::string* error) {
  if (value.empty()) {
    *error = "\"" + name + ":\" needs a value";
    return false;
  }
  if (name == "artist" || name == "title" || name == "order" || name == "notes") {
    t->kind = FindToken::Kind::Text;
    t->field = name == "artist"  ? FindField::Artist
               : name == "title" ? FindField::Title
               : name == "order" ? FindField::Order
                                 : FindField::Notes;
    t->text = SearchForm(phrase ? OneBlank(value) : std::string(value));
    return true;
  }
  if (name == "type") {
    const char c = char(value.size() == 1 ? FoldCase(uint8_t(value[0])) : 0);
    if (c != 'R' && c != 'T' && c != 'C' && c != 'V') {
      *error = "type must be one letter: R, T, C or V";
      return false;
    }
    t->kind = FindToken::Kind::Type;
    t->letter = c;
    return true;
  }
  if (name == "year") {
    const size_t dash = value.find('-');
    const int from = YearValue(value.substr(0, dash));
    const int to = dash == std::string_view::npos ? from : YearValue(value.substr(dash + 1));
    if (from < 0 || to < 0 || from > to) {
      *error = "year must be 0 to 9999, or a range such as 1970-1979";
      return false;
    }
    t->kind = FindToken::Kind::Year;
    t->from = from;
    t->to = to;
    return true;
  }
  // reorder
  const char c = char(value.size() == 1 ? FoldCase(uint8_t(value[0])) : 0);
  if (c != 'Y' && c != 'N') {
    *error = "reorder must be Y or N";
    return false;
  }
  t->kind = FindToken::Kind::Reorder;
  t->letter = c;
  return true;
}

}  // namespace

FindQuery ParseQuery(std::string_view q) {
  FindQuery out;
  size_t i = 0;
  auto fail = [&](std::string why) {
    out.tokens.clear();
    out.error = std::move(why);
    return out;
  };
  while (i < q.size()) {
    if (q[i] == ' ') {
      ++i;
      continue;
    }
    FindToken t;
    if (q[i] == '"') {
      const size_t end = q.find('"', i + 1);
      if (end == std::string_view::npos) return fail("a double quote is not closed");
      const std::string phrase = OneBlank(q.substr(i + 1, end - i - 1));
      i = end + 1;
      if (phrase.empty() || phrase == " ") continue;  // an empty phrase: nothing to find
      t.text = SearchForm(phrase);
      out.tokens.push_back(std::move(t));
      continue;
    }
    size_t end = i;
    while (end < q.size() && q[end] != ' ') ++end;
    std::string_view word = q.substr(i, end - i);
    const size_t colon = word.find(':');
    const bool named = colon != std::string_view::npos && colon > 0 &&
                       std::all_of(word.begin(), word.begin() + long(colon), IsAsciiLetter);
    if (!named) {
      t.plain = true;
      t.text = SearchForm(word);
      out.tokens.push_back(std::move(t));
      i = end;
      continue;
    }
    const std::string name = Lower(word.substr(0, colon));
    if (name != "artist" && name != "title" && name != "order" && name != "notes" &&
        name != "type" && name != "year" && name != "reorder")
      return fail("unknown field \"" + std::string(word.substr(0, colon)) + ":\" (known: " +
                  std::string(kKnownFields) + ")");
    std::string_view value = word.substr(colon + 1);
    bool phrase = false;
    if (!value.empty() && value[0] == '"') {
      // The value is a phrase, blanks included, up to the closing quote.
      const size_t from = i + colon + 2;
      const size_t close = q.find('"', from);
      if (close == std::string_view::npos) return fail("a double quote is not closed");
      value = q.substr(from, close - from);
      end = close + 1;
      phrase = true;
    }
    std::string error;
    if (!FieldToken(name, value, phrase, &t, &error)) return fail(error);
    out.tokens.push_back(std::move(t));
    i = end;
  }
  return out;
}

FindQuery ParseQueryUtf8(std::string_view utf8) {
  const platform::FoldedText f = platform::FoldUtf8ToCp437(utf8);
  if (!f.ok) {
    FindQuery q;
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", unsigned(f.refused));
    q.error = "the character " + std::string(code) + " has no form in the catalogue's letters";
    return q;
  }
  return ParseQuery(f.cp437);
}

bool WithinOneEdit(std::string_view text, std::string_view word) {
  const size_t m = word.size();
  if (m <= 1) return true;  // the empty substring is one deletion away
  if (m <= 63) {
    // Bit j: word[0..j] ends at the text position read last, exactly (r0) or
    // within one edit (r1).
    std::array<uint64_t, 256> b{};
    for (size_t j = 0; j < m; ++j) b[uint8_t(word[j])] |= uint64_t{1} << j;
    const uint64_t done = uint64_t{1} << (m - 1);
    uint64_t r0 = 0, r1 = 1;  // before any text: word[0] deleted
    for (char ch : text) {
      const uint64_t bc = b[uint8_t(ch)];
      const uint64_t n0 = ((r0 << 1) | 1) & bc;
      const uint64_t n1 = (((r1 << 1) | 1) & bc)  // matched
                          | ((r0 << 1) | 1)       // substituted
                          | ((n0 << 1) | 1)       // a word letter left out
                          | r0;                   // a text letter put in
      r0 = n0;
      r1 = n1;
      if (r1 & done) return true;
    }
    return false;
  }
  // Long words: the edit distance table, one column per text position.
  std::vector<size_t> d(m + 1), next(m + 1);
  std::iota(d.begin(), d.end(), size_t{0});
  if (d[m] <= 1) return true;
  for (char ch : text) {
    next[0] = 0;
    for (size_t j = 1; j <= m; ++j)
      next[j] = std::min({d[j] + 1, next[j - 1] + 1, d[j - 1] + (word[j - 1] == ch ? 0 : 1)});
    d.swap(next);
    if (d[m] <= 1) return true;
  }
  return false;
}

// ---- the index ---------------------------------------------------------------

namespace {

// The search form of every byte, as a table the index folds with: most bytes
// fold to one byte, a few (the ligatures, the sharp s) to two or three.
struct FoldTable {
  std::array<std::array<char, 3>, 256> form{};
  std::array<uint8_t, 256> len{};
  FoldTable() {
    for (int b = 0; b < 256; ++b) {
      const std::string_view f = platform::SearchFold(uint8_t(b));
      len[size_t(b)] = uint8_t(std::min<size_t>(f.size(), 3));
      std::copy_n(f.begin(), len[size_t(b)], form[size_t(b)].begin());
    }
  }
};

const FoldTable& Folds() {
  static const FoldTable t;
  return t;
}

// The slice of a trigram: 11 bits of its three bytes mixed.
constexpr int kSliceBits = 11;
constexpr uint32_t kSlices = 1u << kSliceBits;
inline uint32_t Slice(const char* p) {
  const uint32_t v = uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16;
  return (v * 0x9E3779B1u) >> (32 - kSliceBits);
}

// The first place of needle in [p, end), or nullptr. Sixteen places at a time
// are compared on the needle's first and last bytes, and only where both agree
// is the rest compared: the folded text's letters are spread widely enough that
// few places pass both, and this reads the text faster than memmem.
const char* FindIn(const char* p, const char* end, std::string_view needle) {
  const size_t m = needle.size();
  if (m == 0) return p;
  if (size_t(end - p) < m) return nullptr;
  if (m == 1) return static_cast<const char*>(std::memchr(p, needle[0], size_t(end - p)));
  const char* stop = end - (m - 1);  // the places a match may start, before stop
  const char first = needle[0], last = needle[m - 1];
#ifdef __SSE2__
  const __m128i f = _mm_set1_epi8(first), l = _mm_set1_epi8(last);
  for (; p + 16 <= stop; p += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + m - 1));
    for (unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, f), _mm_cmpeq_epi8(b, l))));
         mask != 0; mask &= mask - 1) {
      const char* at = p + std::countr_zero(mask);
      if (std::memcmp(at + 1, needle.data() + 1, m - 2) == 0) return at;
    }
  }
#endif
  for (; p < stop; ++p)
    if (p[0] == first && p[m - 1] == last && std::memcmp(p + 1, needle.data() + 1, m - 2) == 0) return p;
  return nullptr;
}

bool Holds(std::string_view text, std::string_view what) {
  return FindIn(text.data(), text.data() + text.size(), what) != nullptr;
}

}  // namespace

void FindIndex::Clear() {
  rec_.clear();
  text_.clear();
  starts_.clear();
  slices_.clear();
  words_ = 0;
  kept_.clear();
}

// Appends the search form of blank-trimmed code page 437 text.
void FindIndex::AppendField(const char* p, size_t n) {
  while (n > 0 && p[n - 1] == ' ') --n;
  const FoldTable& t = Folds();
  const size_t at = text_.size();
  text_.resize(at + 3 * n + 1);
  char* out = text_.data() + at;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = uint8_t(p[i]);
    const auto& f = t.form[b];
    out[0] = f[0];
    if (t.len[b] == 1) {
      ++out;
      continue;
    }
    for (uint8_t k = 1; k < t.len[b]; ++k) out[k] = f[k];
    out += t.len[b];
  }
  *out++ = '\0';
  text_.resize(size_t(out - text_.data()));
}

void FindIndex::Add(int32_t record, const AlbBuffer& r) {
  Entry e{};
  e.record = record;
  e.number = r.TAPE_NUM;
  e.year = r.YEAR_RELEA;
  e.type = r.REC_TYPE[0];
  e.reorder = FoldCase(uint8_t(r.REORDER[0])) == 'Y' ? 'Y' : 'N';
  e.start = uint32_t(text_.size());
  for (size_t i = 0; i < sizeof e.key; ++i) e.key[i] = char(FoldCase(uint8_t(r.GROUP_NAME[i])));
  AppendField(r.GROUP_NAME, sizeof r.GROUP_NAME);
  AppendField(r.ALBUM_NAME, sizeof r.ALBUM_NAME);
  AppendField(r.ORDER_NUM, sizeof r.ORDER_NUM);
  if (r.YEAR_RELEA != 0) text_ += std::to_string(r.YEAR_RELEA);
  text_ += '\0';
  // Notes: each line without its trailing blanks, empty lines left out, one
  // blank between lines.
  bool any = false;
  for (int line = 0; line < 4; ++line) {
    const char* p = r.NOTES + line * 40;
    size_t n = 40;
    while (n > 0 && p[n - 1] == ' ') --n;
    if (n == 0) continue;
    if (any) text_.back() = ' ';  // the 0 byte the line before ended with
    AppendField(p, n);
    any = true;
  }
  if (!any) text_ += '\0';
  e.len = uint16_t(text_.size() - e.start);
  rec_.push_back(e);
}

void FindIndex::Finish() {
  // The order: artist key (unsigned bytes), recording number, record number,
  // a total order. Its first eight bytes, big-endian, decide most comparisons.
  struct Key {
    uint64_t head;
    uint32_t at;
  };
  std::vector<Key> keys(rec_.size());
  for (size_t i = 0; i < rec_.size(); ++i) {
    uint64_t h = 0;
    for (int b = 0; b < 8; ++b) h = h << 8 | uint8_t(rec_[i].key[b]);
    keys[i] = {h, uint32_t(i)};
  }
  std::sort(keys.begin(), keys.end(), [&](const Key& x, const Key& y) {
    if (x.head != y.head) return x.head < y.head;
    const Entry& a = rec_[x.at];
    const Entry& b = rec_[y.at];
    const int c = std::memcmp(a.key + 8, b.key + 8, sizeof a.key - 8);
    if (c != 0) return c < 0;
    if (a.number != b.number) return a.number < b.number;
    return a.record < b.record;
  });
  std::vector<Entry> sorted(rec_.size());
  for (size_t i = 0; i < keys.size(); ++i) sorted[i] = rec_[keys[i].at];
  rec_.swap(sorted);
  // The text in the same order, so that a scan of it meets the recordings in
  // the order of the results and what is built from it reads it straight on.
  std::string ordered;
  ordered.resize(text_.size());
  starts_.resize(rec_.size());
  size_t at = 0;
  for (size_t i = 0; i < rec_.size(); ++i) {
    std::memcpy(ordered.data() + at, text_.data() + rec_[i].start, rec_[i].len);
    rec_[i].start = uint32_t(at);
    starts_[i] = uint32_t(at);
    at += rec_[i].len;
  }
  text_.swap(ordered);
  // The trigram slices: for each of kSlices trigram classes, one bit per
  // recording (in result order) that has a trigram of the class in a field.
  // Set by groups of 64 recordings, each group's words of all the classes side
  // by side, so that a recording's bits lie close together; then turned so that
  // each class's words lie side by side, as a search reads them.
  words_ = (rec_.size() + 63) / 64;
  std::vector<uint64_t> groups(size_t(kSlices) * words_, 0);
  for (size_t i = 0; i < rec_.size(); ++i) {
    const std::string_view t = Text(rec_[i]);
    const uint64_t bit = uint64_t{1} << (i % 64);
    uint64_t* group = groups.data() + i / 64 * kSlices;
    for (size_t k = 0; k + 3 <= t.size(); ++k) {
      if (t[k + 2] == '\0') {  // no trigram spans two fields
        k += 2;
        continue;
      }
      group[Slice(t.data() + k)] |= bit;
    }
  }
  slices_.assign(groups.size(), 0);
  constexpr size_t kTile = 16;
  for (size_t w0 = 0; w0 < words_; w0 += kTile)
    for (size_t h0 = 0; h0 < kSlices; h0 += kTile)
      for (size_t w = w0; w < std::min(words_, w0 + kTile); ++w)
        for (size_t h = h0; h < h0 + kTile; ++h) slices_[h * words_ + w] = groups[w * kSlices + h];
  text_.shrink_to_fit();
  rec_.shrink_to_fit();
  starts_.shrink_to_fit();
}

bool FindIndex::Refresh(store::DataFile& file, AlbBuffer& buf) {
  const uint64_t stamp = file.ChangeStamp();
  if (read_ && stamp == stamp_) return false;
  Clear();
  const int32_t n = file.RecordCount();
  rec_.reserve(size_t(n));
  text_.reserve(size_t(n) * 256);
  file.Buffer(0.25);  // a hint: the whole file is read now
  file.SetOrder(0);
  for (;;) {
    file.Next();
    if (store::ErrorCode() != 0) break;
    Add(file.Pointer(), buf);
  }
  file.DropBuffer();
  Finish();
  // A change made while the pass ran moves the stamp again: the next refresh
  // then reads once more.
  stamp_ = stamp;
  read_ = true;
  return true;
}

std::string_view FindIndex::Text(const Entry& e) const {
  return std::string_view(text_).substr(e.start, e.len);
}

std::string_view FindIndex::FieldText(int32_t pos, FindField f) const {
  std::string_view t = Text(rec_[size_t(pos)]);
  for (int i = 0; i < int(f); ++i) t.remove_prefix(t.find('\0') + 1);
  return t.substr(0, t.find('\0'));
}

size_t FindIndex::MemoryBytes() const {
  size_t kept = 0;
  for (const auto& [id, bits] : kept_) kept += id.capacity() + bits.capacity() * sizeof(uint64_t);
  return rec_.capacity() * sizeof(Entry) + text_.capacity() + starts_.capacity() * sizeof(uint32_t) +
         slices_.capacity() * sizeof(uint64_t) + kept;
}

std::string_view FindIndex::TextAt(size_t i) const {
  const size_t end = i + 1 < starts_.size() ? starts_[i + 1] : text_.size();
  return std::string_view(text_).substr(starts_[i], end - starts_[i]);
}

bool FindIndex::Matches(size_t i, const FindToken& t) const {
  switch (t.kind) {
    case FindToken::Kind::Type:
      return rec_[i].type == t.letter;
    case FindToken::Kind::Reorder:
      return rec_[i].reorder == t.letter;
    case FindToken::Kind::Year:
      return rec_[i].year != 0 && rec_[i].year >= t.from && rec_[i].year <= t.to;
    case FindToken::Kind::Text:
      break;
  }
  // The text through the starts, which lie close together, not the entry.
  const std::string_view s = TextAt(i);
  if (t.field == FindField::Any) return Holds(s, t.text);  // a match never spans a 0 byte
  std::string_view f = s;
  for (int k = 0; k < int(t.field); ++k) f.remove_prefix(f.find('\0') + 1);
  return Holds(f.substr(0, f.find('\0')), t.text);
}

// Whether a field of the recording at i has a part within one edit of word
// (two letters or more). Split word into halves A = word[0, h) and B =
// word[h, n), h = n / 2. A part s within one edit of word holds A or B
// unchanged: the edit touches one place k of the word (a letter changed or left
// out at k, or a letter put in before k), and the letters before that place and
// those after it reach s unchanged and side by side; A lies wholly before the
// place when k >= h, and B wholly after it when k <= h (a letter changed or left
// out at k < h leaves B, from h > k, untouched). If A is kept, s starts where A
// is found; if B is kept, s ends where B ends; s is n - 1 to n + 1 letters long.
// So s lies within h + 1 letters before a place where A or B is found and n + 1
// letters from it, and within its field: only those windows are searched.
// (Whole trigrams cannot stand in for the halves: "abxde" is one edit from
// "abcde" and shares none of its trigrams.)
bool FindIndex::NearAt(size_t i, std::string_view word) const {
  const std::string_view text = TextAt(i);
  const size_t n = word.size(), h = n / 2;
  const char* end = text.data() + text.size();
  for (const std::string_view half : {word.substr(0, h), word.substr(h)}) {
    for (const char* p = FindIn(text.data(), end, half); p; p = FindIn(p + 1, end, half)) {
      // The window, cut at the 0 bytes that end fields (no half holds one).
      const char* from = p - std::min(size_t(p - text.data()), h + 1);
      const char* to = p + std::min(size_t(end - p), n + 1);
      if (const void* z = memrchr(from, 0, size_t(p - from))) from = static_cast<const char*>(z) + 1;
      if (const void* z = std::memchr(p, 0, size_t(to - p))) to = static_cast<const char*>(z);
      if (WithinOneEdit(std::string_view(from, size_t(to - from)), word)) return true;
    }
  }
  return false;
}

// Every recording with the token's text in a field it may be in: one pass over
// the whole text. The text has no 0 byte (no query can hold one), so a match
// never spans two fields.
void FindIndex::MarkText(const FindToken& t, std::vector<uint64_t>& hit) const {
  const char* base = text_.data();
  const char* end = base + text_.size();
  const char* p = base;
  size_t j = 0;  // the recording p is in, or before
  while (p < end) {
    const char* m = FindIn(p, end, t.text);
    if (!m) return;
    const size_t at = size_t(m - base);
    auto it = std::upper_bound(starts_.begin() + long(j), starts_.end(), uint32_t(at));
    j = size_t(it - starts_.begin()) - 1;
    // Only the starts are looked at here: they lie close together, where a
    // look at each match's entry would miss the cache.
    if (t.field != FindField::Any && int(std::count(base + starts_[j], base + at, '\0')) != int(t.field)) {
      p = base + at + 1;
      continue;
    }
    hit[j / 64] |= uint64_t{1} << (j % 64);
    p = j + 1 < starts_.size() ? base + starts_[j + 1] : end;
  }
}

// A bit per recording that may hold text: those in each slice of its trigrams
// (every recording when it has none).
std::vector<uint64_t> FindIndex::Worth(std::string_view text) const {
  const size_t n = rec_.size();
  std::vector<uint64_t> sel(words_, ~uint64_t{0});
  if (n % 64) sel.back() = (uint64_t{1} << (n % 64)) - 1;
  std::vector<const uint64_t*> slices;
  for (size_t k = 0; k + 3 <= text.size(); ++k)
    slices.push_back(slices_.data() + size_t(Slice(text.data() + k)) * words_);
  std::sort(slices.begin(), slices.end());
  slices.erase(std::unique(slices.begin(), slices.end()), slices.end());
  for (const uint64_t* slice : slices)
    for (size_t w = 0; w < words_; ++w) sel[w] &= slice[w];
  return sel;
}

// The recordings that hold the token, as a bit per recording: through the
// trigram slices, which leave the recordings worth a look; those are looked at
// one by one when they are few, else the whole text is scanned once. The last
// tokens asked for are kept, so that a query typed a key at a time works out
// only the token being typed.
const std::vector<uint64_t>& FindIndex::Hits(const FindToken& t) const {
  std::string id(1, char(t.kind));
  id += char(t.field);
  id += t.letter;
  id += std::to_string(t.from) + "-" + std::to_string(t.to) + ":";
  id += t.text;
  for (size_t k = 0; k < kept_.size(); ++k) {
    if (kept_[k].first != id) continue;
    std::rotate(kept_.begin(), kept_.begin() + long(k), kept_.begin() + long(k) + 1);
    return kept_.front().second;
  }
  const size_t n = rec_.size();
  std::vector<uint64_t> sel = Worth(t.kind == FindToken::Kind::Text ? t.text : std::string_view());
  bool done = false;
  if (t.kind == FindToken::Kind::Text) {
    size_t worth = 0;
    for (size_t w = 0; w < words_; ++w) worth += size_t(std::popcount(sel[w]));
    if (worth > n / 2) {
      std::vector<uint64_t> hit(words_, 0);
      MarkText(t, hit);
      for (size_t w = 0; w < words_; ++w) sel[w] &= hit[w];
      done = true;
    }
  }
  if (!done && t.kind != FindToken::Kind::Text) {
    for (size_t w = 0; w < words_; ++w) {
      uint64_t keep = 0;
      for (uint64_t c = sel[w]; c; c &= c - 1) {
        const int b = std::countr_zero(c);
        if (Matches(w * 64 + size_t(b), t)) keep |= uint64_t{1} << b;
      }
      sel[w] = keep;
    }
  } else if (!done) {
    // The recordings worth a look lie apart in the text: each one's text is
    // asked for a few recordings ahead, so that it is read by the time it is
    // looked at.
    std::vector<uint32_t> worth;
    for (size_t w = 0; w < words_; ++w)
      for (uint64_t c = sel[w]; c; c &= c - 1) worth.push_back(uint32_t(w * 64 + size_t(std::countr_zero(c))));
    constexpr size_t kAhead = 4;
    for (size_t k = 0; k < worth.size(); ++k) {
      if (k + kAhead < worth.size()) {
        const char* ahead = text_.data() + starts_[worth[k + kAhead]];
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + 64);
        __builtin_prefetch(ahead + 128);
        __builtin_prefetch(ahead + 192);
      }
      const uint32_t i = worth[k];
      if (!Matches(i, t)) sel[i / 64] &= ~(uint64_t{1} << (i % 64));
    }
  }
  constexpr size_t kKept = 16;
  if (kept_.size() == kKept) kept_.pop_back();
  kept_.insert(kept_.begin(), {std::move(id), std::move(sel)});
  return kept_.front().second;
}

FindResults FindIndex::Search(const FindQuery& q) const {
  FindResults r;
  if (!q.ok()) return r;
  std::vector<uint64_t> sel = Worth({});
  for (const FindToken& t : q.tokens) {
    const std::vector<uint64_t>& hits = Hits(t);
    for (size_t w = 0; w < words_; ++w) sel[w] &= hits[w];
  }
  for (size_t w = 0; w < words_; ++w)
    for (uint64_t c = sel[w]; c; c &= c - 1) r.exact.push_back(int32_t(w * 64 + size_t(std::countr_zero(c))));
  if (!r.exact.empty()) return r;

  // Near misses: the plain words of five letters or more that no recording
  // has, each met within one edit, and every other word exactly.
  std::vector<const FindToken*> missing, rest;
  for (const FindToken& t : q.tokens) {
    bool nowhere = false;
    if (t.plain && t.text.size() >= 5) {
      const std::vector<uint64_t>& hits = Hits(t);
      nowhere = std::all_of(hits.begin(), hits.end(), [](uint64_t w) { return w == 0; });
    }
    (nowhere ? missing : rest).push_back(&t);
  }
  if (missing.empty()) return r;
  // The recordings that hold every other word, then, for each missing word,
  // those whose trigram slices allow one of its halves (see NearAt) and that
  // pass the edit check.
  std::vector<uint64_t> cand = Worth({});
  for (const FindToken* t : rest) {
    const std::vector<uint64_t>& hits = Hits(*t);
    for (size_t w = 0; w < words_; ++w) cand[w] &= hits[w];
  }
  for (const FindToken* t : missing) {
    const std::string_view word = t->text;
    const std::vector<uint64_t> first = Worth(word.substr(0, word.size() / 2));
    const std::vector<uint64_t> second = Worth(word.substr(word.size() / 2));
    for (size_t w = 0; w < words_; ++w) {
      uint64_t keep = 0;
      for (uint64_t c = cand[w] & (first[w] | second[w]); c; c &= c - 1) {
        const int b = std::countr_zero(c);
        if (NearAt(w * 64 + size_t(b), t->text)) keep |= uint64_t{1} << b;
      }
      cand[w] = keep;
    }
  }
  for (size_t w = 0; w < words_; ++w)
    for (uint64_t c = cand[w]; c; c &= c - 1) r.near.push_back(int32_t(w * 64 + size_t(std::countr_zero(c))));
  return r;
}

}  // namespace vox::catalogue
