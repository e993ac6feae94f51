#include "catalogue/find.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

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

void FindIndex::Clear() {
  rec_.clear();
  text_.clear();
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
  auto field = [&](const char* p, size_t n) {
    while (n > 0 && p[n - 1] == ' ') --n;
    platform::AppendSearchFold(text_, std::string_view(p, n));
    text_ += '\0';
  };
  field(r.GROUP_NAME, sizeof r.GROUP_NAME);
  field(r.ALBUM_NAME, sizeof r.ALBUM_NAME);
  field(r.ORDER_NUM, sizeof r.ORDER_NUM);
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
    if (any) text_ += ' ';
    platform::AppendSearchFold(text_, std::string_view(p, n));
    any = true;
  }
  text_ += '\0';
  rec_.push_back(e);
}

void FindIndex::Finish() {
  std::stable_sort(rec_.begin(), rec_.end(), [](const Entry& a, const Entry& b) {
    const int c = std::memcmp(a.key, b.key, sizeof a.key);  // unsigned bytes
    if (c != 0) return c < 0;
    if (a.number != b.number) return a.number < b.number;
    return a.record < b.record;
  });
  // The text in the same order, so that a scan of it meets the recordings in
  // the order of the results.
  std::string ordered;
  ordered.reserve(text_.size());
  for (size_t i = 0; i < rec_.size(); ++i) {
    const uint32_t from = rec_[i].start;
    // Each recording's text is its five fields, each ended by a 0 byte.
    size_t end = from;
    for (int f = 0; f < kFindFields; ++f) end = text_.find('\0', end) + 1;
    rec_[i].start = uint32_t(ordered.size());
    ordered.append(text_, from, end - from);
  }
  text_.swap(ordered);
  text_.shrink_to_fit();
  rec_.shrink_to_fit();
}

bool FindIndex::Refresh(store::DataFile& file, AlbBuffer& buf) {
  const uint64_t stamp = file.ChangeStamp();
  if (read_ && stamp == stamp_) return false;
  Clear();
  const int32_t n = file.RecordCount();
  rec_.reserve(size_t(n));
  text_.reserve(size_t(n) * 96);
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
  const size_t i = size_t(&e - rec_.data());
  const size_t end = i + 1 < rec_.size() ? rec_[i + 1].start : text_.size();
  return std::string_view(text_).substr(e.start, end - e.start);
}

std::string_view FindIndex::FieldText(int32_t pos, FindField f) const {
  std::string_view t = Text(rec_[size_t(pos)]);
  for (int i = 0; i < int(f); ++i) t.remove_prefix(t.find('\0') + 1);
  return t.substr(0, t.find('\0'));
}

int32_t FindIndex::PositionOf(int32_t record) const {
  for (size_t i = 0; i < rec_.size(); ++i)
    if (rec_[i].record == record) return int32_t(i);
  return -1;
}

size_t FindIndex::MemoryBytes() const { return rec_.capacity() * sizeof(Entry) + text_.capacity(); }

bool FindIndex::Matches(const Entry& e, const FindToken& t) const {
  switch (t.kind) {
    case FindToken::Kind::Type:
      return e.type == t.letter;
    case FindToken::Kind::Reorder:
      return e.reorder == t.letter;
    case FindToken::Kind::Year:
      return e.year != 0 && e.year >= t.from && e.year <= t.to;
    case FindToken::Kind::Text:
      break;
  }
  std::string_view s = Text(e);
  for (int f = 0; f < kFindFields; ++f) {
    const size_t end = s.find('\0');
    if ((t.field == FindField::Any || int(t.field) == f) && s.substr(0, end).find(t.text) != std::string_view::npos)
      return true;
    s.remove_prefix(end + 1);
  }
  return false;
}

// Every recording with the token's text in a field it may be in: one pass over
// the whole text. The text has no 0 byte (no query can hold one), so a match
// never spans two fields.
void FindIndex::MarkText(const FindToken& t, std::vector<uint8_t>& hit) const {
  const char* base = text_.data();
  const char* end = base + text_.size();
  const char* p = base;
  size_t i = 0;  // the entry p is in, or before
  while (p < end) {
    const void* m = memmem(p, size_t(end - p), t.text.data(), t.text.size());
    if (!m) return;
    const size_t at = size_t(static_cast<const char*>(m) - base);
    // The entry holding it: entries ascend by start.
    auto it = std::upper_bound(rec_.begin() + long(i), rec_.end(), at,
                               [](size_t a, const Entry& e) { return a < e.start; });
    i = size_t(it - rec_.begin()) - 1;
    const Entry& e = rec_[i];
    const size_t next = i + 1 < rec_.size() ? rec_[i + 1].start : text_.size();
    bool take = t.field == FindField::Any;
    if (!take) {
      // Which field: the number of field ends before it.
      const int f = int(std::count(base + e.start, base + at, '\0'));
      take = f == int(t.field);
      if (!take) {
        p = base + at + 1;
        continue;
      }
    }
    hit[i] = 1;
    p = base + next;
  }
}

bool FindIndex::FoundAnywhere(const FindToken& t) const {
  return memmem(text_.data(), text_.size(), t.text.data(), t.text.size()) != nullptr;
}

FindResults FindIndex::Search(const FindQuery& q) const {
  FindResults r;
  if (!q.ok()) return r;
  const size_t n = rec_.size();
  std::vector<uint8_t> sel(n, 1);
  size_t left = n;
  std::vector<uint8_t> hit;
  for (const FindToken& t : q.tokens) {
    if (left == 0) break;
    if (t.kind == FindToken::Kind::Text && left > n / 8) {
      hit.assign(n, 0);
      MarkText(t, hit);
      left = 0;
      for (size_t i = 0; i < n; ++i) left += (sel[i] &= hit[i]);
    } else {
      left = 0;
      for (size_t i = 0; i < n; ++i)
        if (sel[i]) left += (sel[i] = Matches(rec_[i], t));
    }
  }
  for (size_t i = 0; i < n; ++i)
    if (sel[i]) r.exact.push_back(int32_t(i));
  if (!r.exact.empty()) return r;

  // Near misses: the plain words of five letters or more that no recording
  // has, each met within one edit, and every other word exactly.
  std::vector<const FindToken*> missing, rest;
  for (const FindToken& t : q.tokens) {
    if (t.plain && t.text.size() >= 5 && !FoundAnywhere(t))
      missing.push_back(&t);
    else
      rest.push_back(&t);
  }
  if (missing.empty()) return r;
  for (size_t i = 0; i < n; ++i) {
    const Entry& e = rec_[i];
    bool ok = std::all_of(rest.begin(), rest.end(), [&](const FindToken* t) { return Matches(e, *t); });
    for (size_t w = 0; ok && w < missing.size(); ++w) {
      std::string_view s = Text(e);
      bool met = false;
      for (int f = 0; f < kFindFields && !met; ++f) {
        const size_t end = s.find('\0');
        met = WithinOneEdit(s.substr(0, end), missing[w]->text);
        s.remove_prefix(end + 1);
      }
      ok = met;
    }
    if (ok) r.near.push_back(int32_t(i));
  }
  return r;
}

}  // namespace vox::catalogue
