// An operation's pending writes and their index by file and block.
#include "store/internal/pending.h"

#include <algorithm>

#include "store/internal/format.h"

namespace vox::store {

// Write i is listed under every page its bytes touch. For example, 10 bytes at offset kPage - 4 go
// under pages 0 and 1.
void PendingWrites::Index(uint32_t i) {
  const Pending& p = list_[i];
  if (p.data.empty()) return;
  for (uint64_t b = p.off / fmt::kPage; b <= (p.off + p.data.size() - 1) / fmt::kPage; ++b)
    index_[Key(p.file, b)].push_back(i);
}

void PendingWrites::push_back(Pending p) {
  list_.push_back(std::move(p));
  Index(uint32_t(list_.size() - 1));
}

// The index holds positions in the list, so it is rebuilt for the new contents.
void PendingWrites::swap(std::vector<Pending>& other) {
  list_.swap(other);
  index_.clear();
  for (uint32_t i = 0; i < list_.size(); ++i) Index(i);
}

// A write is replaced in place only when its file, offset and length all match. Any other overlap
// is appended, so it comes after the earlier write in list order.
void PendingWrites::Put(int file, uint64_t off, Bytes data) {
  auto it = index_.find(Key(file, off / fmt::kPage));
  if (it != index_.end()) {
    for (uint32_t i : it->second) {
      Pending& p = list_[i];
      if (p.file == file && p.off == off && p.data.size() == data.size()) {
        p.data = std::move(data);
        return;
      }
    }
  }
  push_back({file, off, std::move(data)});
}

// The indices come back sorted and without duplicates, so a write spanning several pages appears
// once, in the order it was added.
std::vector<uint32_t> PendingWrites::Touching(int file, uint64_t off, size_t n) const {
  std::vector<uint32_t> out;
  if (n == 0) return out;
  for (uint64_t b = off / fmt::kPage; b <= (off + n - 1) / fmt::kPage; ++b) {
    auto it = index_.find(Key(file, b));
    if (it == index_.end()) continue;
    for (uint32_t i : it->second) {
      const Pending& p = list_[i];
      if (p.off < off + n && off < p.off + p.data.size()) out.push_back(i);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace vox::store
