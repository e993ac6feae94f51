#include "maintenance/list_table.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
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
  // Two 16-byte vectors that overlap by two bytes cover the 30, each folded in a
  // few instructions. Both are loaded before either is stored, so name and key
  // may be the same bytes.
  using V16 = uint8_t __attribute__((vector_size(16)));
  static_assert(kArtistKeyLen > 16 && kArtistKeyLen <= 32);
  constexpr size_t kHigh = kArtistKeyLen - 16;
  V16 lo, hi;
  std::memcpy(&lo, name, 16);
  std::memcpy(&hi, name + kHigh, 16);
  auto fold = [](V16 v) {
    const V16 lower = (v - uint8_t('a')) < uint8_t(26);  // all ones where a-z
    return v - (lower & uint8_t('a' - 'A'));
  };
  lo = fold(lo);
  hi = fold(hi);
  std::memcpy(key, &lo, 16);
  std::memcpy(key + kHigh, &hi, 16);
  static_assert(catalogue::FoldCase('a') == 'A' && catalogue::FoldCase('z') == 'Z' &&
                catalogue::FoldCase('{') == '{' && catalogue::FoldCase('`') == '`');
}

void ListTable::Clear() {
  entries_.clear();
  current_pos_ = 0;
  sorted_ = 0;
}

void ListTable::Reserve(size_t n) {
  try {
    entries_.reserve(std::min(n, limit_));
  } catch (const std::exception&) {
    // No room now: the appends find out entry by entry.
  }
}

void ListTable::FitCapacity() {
  if (entries_.size() >= entries_.capacity() / 2) return;
  try {
    entries_.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    // Keeps the larger storage.
  }
}

bool ListTable::AppendGrowing() {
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

namespace {

// The sort key of an entry as four words whose unsigned order, word by word, is
// the order of (artist key, number): key bytes 0-7, 8-15 and 16-23 big-endian,
// then bytes 24-29 with the number (sign bit flipped) below them.
constexpr int kWords = 4;

uint64_t BigEndian(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w;
}

uint64_t SortWord(const ListEntry& e, int k) {
  static_assert(kArtistKeyLen == 30, "three whole words and six bytes");
  if (k < 3) return BigEndian(e.key + 8 * k);
  return BigEndian(e.key + 22) << 16 | uint16_t(uint16_t(e.number) ^ 0x8000u);
}

struct Slot {
  uint64_t w;      // the sort word being ordered by
  uint32_t index;  // place in the table before the sort
};

// Ranges up to this size are ordered by insertion; larger ones by one more
// radix pass on the first byte in which their words differ.
constexpr size_t kSmallRange = 32;

// Every step is stable (the counting passes and the insertion keep the order of
// slots that compare equal), and the slots start in table order, so entries
// equal in the whole sort key end in the order they had.
class SlotSorter {
 public:
  explicit SlotSorter(const ListEntry* entries) : e_(entries) {}

  // Orders a[0, n), whose slots hold sort word `word` and agree in every word
  // before it, by the rest of the sort key; t: room for n slots.
  void Sort(Slot* a, Slot* t, size_t n, int word) {
    for (;;) {
      if (n <= kSmallRange) return SortSmall(a, n, word);
      uint64_t diff = 0;
      for (size_t i = 1; i < n; ++i) diff |= a[i].w ^ a[0].w;
      if (diff == 0) {
        // All agree in this word: the next one decides.
        if (++word == kWords) return;
        Load(a, n, word);
        continue;
      }
      // One counting pass on the first byte in which the words differ.
      const int shift = 56 - (std::countl_zero(diff) & ~7);
      uint32_t start[257] = {};
      for (size_t i = 0; i < n; ++i) ++start[(a[i].w >> shift & 0xFF) + 1];
      for (int v = 0; v < 256; ++v) start[v + 1] += start[v];
      uint32_t at[256];
      std::memcpy(at, start, sizeof at);
      for (size_t i = 0; i < n; ++i) t[at[a[i].w >> shift & 0xFF]++] = a[i];
      std::memcpy(static_cast<void*>(a), t, n * sizeof(Slot));
      for (int v = 0; v < 256; ++v) {
        const uint32_t m = start[v + 1] - start[v];
        if (m > 1) Sort(a + start[v], t + start[v], m, word);
      }
      return;
    }
  }

 private:
  void Load(Slot* a, size_t n, int word) const {
    for (size_t i = 0; i < n; ++i) a[i].w = SortWord(e_[a[i].index], word);
  }

  // Insertion by the word alone; each run that shares it is then ordered by the
  // next word, which is read from the entries once per slot, not per comparison.
  void SortSmall(Slot* a, size_t n, int word) {
    for (size_t i = 1; i < n; ++i) {
      const Slot s = a[i];
      size_t j = i;
      for (; j > 0 && s.w < a[j - 1].w; --j) a[j] = a[j - 1];
      a[j] = s;
    }
    if (word + 1 == kWords) return;
    for (size_t i = 0; i < n;) {
      size_t j = i + 1;
      while (j < n && a[j].w == a[i].w) ++j;
      if (j - i > 1) {
        Load(a + i, j - i, word + 1);
        SortSmall(a + i, j - i, word + 1);
      }
      i = j;
    }
  }

  const ListEntry* e_;
};

}  // namespace

// The order of a stable sort by (artist key, number), reached faster: a radix
// sort of slots that carry one word of each entry's sort key, most significant
// byte first, each range split on the first byte in which its words differ and
// small ranges finished by insertion. The entries are then put in that order
// in place, cycle by cycle.
void ListTable::SortAll() {
  const size_t n = entries_.size();
  std::unique_ptr<Slot[]> slots(new Slot[2 * n]);
  Slot* a = slots.get();
  for (size_t i = 0; i < n; ++i) a[i] = {SortWord(entries_[i], 0), static_cast<uint32_t>(i)};
  SlotSorter(entries_.data()).Sort(a, a + n, n, 0);
  // a[i].index is the entry that goes to place i; a place filled is marked by
  // its own number.
  for (size_t i = 0; i < n; ++i) {
    if (a[i].index == i) continue;
    const ListEntry keep = entries_[i];
    size_t j = i;
    for (;;) {
      const size_t from = a[j].index;
      a[j].index = static_cast<uint32_t>(j);
      if (from == i) {
        entries_[j] = keep;
        break;
      }
      entries_[j] = entries_[from];
      j = from;
    }
  }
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
