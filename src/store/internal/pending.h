// An operation's writes not yet made, in the order it made them, with an index
// by file and block, so that a read through them, and a write that replaces an
// earlier one, look only at the few that touch their bytes (a batch or a check
// holds thousands).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "store/internal/base.h"

namespace vox::store {

class PendingWrites {
 public:
  const std::vector<Pending>& list() const { return list_; }
  operator const std::vector<Pending>&() const { return list_; }
  bool empty() const { return list_.empty(); }
  size_t size() const { return list_.size(); }
  const Pending& operator[](size_t i) const { return list_[i]; }
  std::vector<Pending>::const_iterator begin() const { return list_.begin(); }
  std::vector<Pending>::const_iterator end() const { return list_.end(); }

  void clear() {
    list_.clear();
    index_.clear();
  }
  void push_back(Pending p);
  // Trades the writes for those of `other` (a replay's plan, which reads then see).
  void swap(std::vector<Pending>& other);

  // Replaces the bytes of the write of exactly this place and length, or adds
  // the write after the others.
  void Put(int file, uint64_t off, Bytes data);

  // The writes that touch [off, off + n) of file, in the order they were made.
  std::vector<uint32_t> Touching(int file, uint64_t off, size_t n) const;

 private:
  static uint64_t Key(int file, uint64_t block) { return (uint64_t(file) << 40) | block; }
  void Index(uint32_t i);

  std::vector<Pending> list_;
  std::unordered_map<uint64_t, std::vector<uint32_t>> index_;  // by file and 4 KiB block
};

}  // namespace vox::store
