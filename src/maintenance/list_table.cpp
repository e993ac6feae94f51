#include "maintenance/list_table.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "catalogue/fold.h"

namespace vox::maintenance {

namespace {

int CompareKeys(const char* a, const char* b) {
  return std::memcmp(a, b, kArtistKeyLen);
}

bool Before(const ListEntry& a, const ListEntry& b) {
  int c = CompareKeys(a.key, b.key);
  return c != 0 ? c < 0 : a.number < b.number;
}

// Up to this many entries appended after the ordered part are put in place one
// by one (a binary search and a move each); more get a full stable sort.
constexpr size_t kInsertLimit = 32;

}  // namespace

void FoldArtist(const char* name, char* key) {
  // Through a local buffer of fixed length and without branches, so that the
  // compiler folds many bytes at a time (name and key may be the same bytes).
  uint8_t b[32] = {};
  std::memcpy(b, name, kArtistKeyLen);
  for (uint8_t& c : b)
    c = static_cast<uint8_t>(static_cast<uint8_t>(c - 'a') < 26 ? c - ('a' - 'A') : c);
  std::memcpy(key, b, kArtistKeyLen);
  static_assert(catalogue::FoldCase('a') == 'A' && catalogue::FoldCase('z') == 'Z' &&
                catalogue::FoldCase('{') == '{' && catalogue::FoldCase('`') == '`');
}

void ListTable::Clear() {
  entries_.clear();
  current_pos_ = 0;
  sorted_ = 0;
}

bool ListTable::Append() {
  if (entries_.size() >= limit_) return false;
  try {
    entries_.push_back(current_);
  } catch (const std::bad_alloc&) {
    return false;
  }
  current_pos_ = Count();
  return true;
}

bool ListTable::Read(int32_t position) {
  if (position < 1 || position > Count()) return false;
  current_ = entries_[position - 1];
  current_pos_ = position;
  return true;
}

void ListTable::RemoveCurrent() {
  int32_t pos = current_pos_;
  // The position must still hold the current entry; otherwise look it up.
  if (pos < 1 || pos > Count() || entries_[pos - 1].record != current_.record) {
    pos = FindRecord(current_.record);
  }
  if (pos == 0) return;
  entries_.erase(entries_.begin() + (pos - 1));
  if (static_cast<size_t>(pos) <= sorted_) --sorted_;
  current_pos_ = 0;
}

void ListTable::Sort() {
  current_pos_ = 0;
  if (sorted_ >= entries_.size()) return;
  if (entries_.size() - sorted_ <= kInsertLimit) {
    // The newcomers stood after every entry equal to them, so each goes after
    // its equals: an upper bound keeps the order of a stable sort.
    for (size_t i = sorted_; i < entries_.size(); ++i) {
      auto at = std::upper_bound(entries_.begin(), entries_.begin() + i, entries_[i], Before);
      std::rotate(at, entries_.begin() + i, entries_.begin() + i + 1);
    }
  } else {
    try {
      SortAll();
    } catch (const std::bad_alloc&) {
      // Works in place when no buffer can be had.
      std::stable_sort(entries_.begin(), entries_.end(), Before);
    }
  }
  sorted_ = entries_.size();
}

// The order of a stable sort by (artist key, number), reached faster: a radix
// sort by the key's first eight bytes (stable, so entries sharing them stay in
// table order), then each run sharing them ordered by the rest of the key, the
// number and the place in the table. That last tie-break makes the order of
// equal entries the one they had, whatever the run's sort does with them.
void ListTable::SortAll() {
  const size_t n = entries_.size();
  struct Slot {
    uint64_t prefix;  // key bytes 0-7, the first the most significant
    uint32_t index;   // place in the table before the sort
  };
  std::vector<Slot> a(n), b(n);
  // One pass counts the byte values of all eight radix passes.
  std::vector<uint32_t> counts(8 * 256, 0);
  for (size_t i = 0; i < n; ++i) {
    uint64_t p = 0;
    for (int k = 0; k < 8; ++k) p = p << 8 | static_cast<uint8_t>(entries_[i].key[k]);
    a[i] = {p, static_cast<uint32_t>(i)};
    for (int d = 0; d < 8; ++d) ++counts[size_t(d) * 256 + (p >> (8 * d) & 0xFF)];
  }
  // Least significant byte first; a byte that all entries share needs no pass.
  for (int d = 0; d < 8; ++d) {
    uint32_t* c = &counts[size_t(d) * 256];
    if (c[a[0].prefix >> (8 * d) & 0xFF] == n) continue;
    uint32_t start = 0;
    for (int v = 0; v < 256; ++v) {
      const uint32_t k = c[v];
      c[v] = start;
      start += k;
    }
    for (size_t i = 0; i < n; ++i) b[c[a[i].prefix >> (8 * d) & 0xFF]++] = a[i];
    a.swap(b);
  }
  // Runs that share the first eight bytes: the rest of the comparison.
  auto rest_before = [this](const Slot& x, const Slot& y) {
    const ListEntry& ex = entries_[x.index];
    const ListEntry& ey = entries_[y.index];
    const int c = std::memcmp(ex.key + 8, ey.key + 8, kArtistKeyLen - 8);
    if (c != 0) return c < 0;
    if (ex.number != ey.number) return ex.number < ey.number;
    return x.index < y.index;
  };
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && a[j].prefix == a[i].prefix) ++j;
    if (j - i > 1) std::sort(a.begin() + long(i), a.begin() + long(j), rest_before);
    i = j;
  }
  std::vector<ListEntry> sorted;
  sorted.reserve(entries_.capacity());
  for (const Slot& s : a) sorted.push_back(entries_[s.index]);
  entries_.swap(sorted);
}

int32_t ListTable::FindKey(const char* key) const {
  auto it =
      std::lower_bound(entries_.begin(), entries_.end(), key,
                       [](const ListEntry& e, const char* k) { return CompareKeys(e.key, k) < 0; });
  if (it == entries_.end()) return 0;
  return static_cast<int32_t>(it - entries_.begin()) + 1;
}

int32_t ListTable::FindRecord(int32_t record) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].record == record) return static_cast<int32_t>(i) + 1;
  }
  return 0;
}

}  // namespace vox::maintenance
