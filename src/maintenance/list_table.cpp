#include "maintenance/list_table.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "catalogue/fold.h"

namespace vox::maintenance {

namespace {

int CompareKeys(const char* a, const char* b) { return std::memcmp(a, b, kArtistKeyLen); }

bool Before(const ListEntry& a, const ListEntry& b) {
  int c = CompareKeys(a.key, b.key);
  return c != 0 ? c < 0 : a.number < b.number;
}

// Up to this many entries appended after the ordered part are put in place one
// by one (a binary search and a move each); more get a full stable sort.
constexpr size_t kInsertLimit = 32;

}  // namespace

void FoldArtist(const char* name, char* key) {
  for (int i = 0; i < kArtistKeyLen; ++i) {
    key[i] = static_cast<char>(catalogue::FoldCase(static_cast<uint8_t>(name[i])));
  }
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
    std::stable_sort(entries_.begin(), entries_.end(), Before);
  }
  sorted_ = entries_.size();
}

int32_t ListTable::FindKey(const char* key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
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
