// The recording list's in-memory table: one entry per recording of the chosen
// type, ordered by artist key and recording number, with one entry buffer (the
// current entry) through which entries are read and appended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace vox::maintenance {

inline constexpr int kArtistKeyLen = 30;

struct ListEntry {
  int32_t record = 0;                 // record number in the recording file
  char key[kArtistKeyLen] = {};       // artist name with a-z folded to A-Z
  int16_t number = 0;                 // recording number
};
static_assert(sizeof(ListEntry) == 36, "an entry holds 36 bytes");

// Fills a key from an artist name: a-z folded to A-Z, nothing else changed.
void FoldArtist(const char* name, char* key);

class ListTable {
 public:
  void Clear();  // empties the table (the current entry stays)

  // Appends the current entry; it becomes the entry at position Count().
  // False when there is no memory for it (nothing changes then).
  bool Append() {
    if (entries_.size() < entries_.capacity() && entries_.size() < limit_) {
      entries_.push_back(current_);  // room reserved: cannot fail
      current_pos_ = Count();
      return true;
    }
    return AppendGrowing();
  }

  // Room for n entries in all, so that appending up to n allocates once. Only a
  // hint: without the memory nothing changes, and appends still grow the table.
  void Reserve(size_t n);
  // Gives back reserved room when more than half of it is unused.
  void FitCapacity();

  // Copies the entry at a position (1..Count()) into the current entry.
  // False when there is no such position (the current entry is unchanged).
  bool Read(int32_t position);

  // Removes the entry that the current entry was last read from or appended
  // as; the current entry itself stays as it was.
  void RemoveCurrent();

  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }

  // Orders by artist key (unsigned bytes, all 30), then recording number
  // (signed); entries equal in both keep their order.
  void Sort();

  // First position whose artist key is >= key (the table must be sorted); 0: none.
  int32_t FindKey(const char* key) const;
  // First position holding that record number; 0: none.
  int32_t FindRecord(int32_t record) const;

  ListEntry& current() { return current_; }
  const ListEntry& current() const { return current_; }

  // Bytes held by the table's storage.
  size_t MemoryBytes() const { return entries_.capacity() * sizeof(ListEntry); }

  // Caps the number of entries, so that running out of memory can be tried.
  void SetLimit(size_t limit) { limit_ = limit; }

 private:
  void SortAll();  // a full sort, in the order of Sort
  bool AppendGrowing();

  std::vector<ListEntry> entries_;
  ListEntry current_;
  int32_t current_pos_ = 0;  // where the current entry came from; 0: nowhere
  size_t sorted_ = 0;        // entries_[0, sorted_) are in order
  size_t limit_ = std::numeric_limits<size_t>::max();
};

}  // namespace vox::maintenance
