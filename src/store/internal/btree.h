// The B+tree of a key file, read and written through the operation's pending
// writes.
#pragma once

#include "store/internal/engine_impl.h"

namespace vox::store {

// ---- B+tree -----------------------------------------------------------------
//
// Leaf page: type 1, count (u16 at 2), next leaf (u32 at 4), entries from 16.
// Inner page: type 2, count (u16 at 2), first child (u32 at 4), then from 16
// pairs of separator entry and the child to its right. A separator is the first
// entry of its right child's subtree at the time of the split; entries equal to
// or above it lie to its right. Deletion leaves pages under-full (never merged):
// the tree stays correct and pages are reused by later inserts in their range.
class DataFile::Impl::Tree {
 public:
  Tree(Impl& im, int k);

  // First entry >= x (or > x when strict); x has the entry length. *leaf and
  // *idx (when given) receive the leaf page that holds it and its index there.
  std::optional<Bytes> Seek(const Bytes& x, bool strict, uint32_t* leaf = nullptr,
                            uint32_t* idx = nullptr);

  void Insert(const Bytes& x);

  bool Erase(const Bytes& x);

  // Every entry in leaf order (for the integrity check).
  std::vector<Bytes> All(std::vector<std::string>* problems);

  uint32_t count() const { return h_.count; }

 private:
  Bytes Load(uint32_t pg);
  void Store(uint32_t pg, Bytes p) { im_.Write(id_, uint64_t(pg) * fmt::kPage, std::move(p)); }
  void SaveHeader();

  static size_t Count(const Bytes& p) { return Get16(p.data() + 2); }
  uint8_t* LeafAt(Bytes& p, size_t i) const { return p.data() + 16 + i * E_; }
  const uint8_t* LeafAt(const Bytes& p, size_t i) const { return p.data() + 16 + i * E_; }
  const uint8_t* SepAt(const Bytes& p, size_t i) const { return p.data() + 16 + i * (E_ + 4); }
  uint32_t ChildAt(const Bytes& p, size_t i) const {
    return i == 0 ? Get32(p.data() + 4) : Get32(p.data() + 16 + (i - 1) * (E_ + 4) + E_);
  }
  void SetLeaf(Bytes& p, const uint8_t* entries, size_t n) const;

  // In a leaf (type 1): the first entry >= x (> x when strict). In an inner page
  // (type 2): the number of separators <= x, which is the child to follow.
  size_t Find(const Bytes& p, int type, size_t n, const Bytes& x, bool strict) const;

  uint32_t Descend(const Bytes& x, std::vector<std::pair<uint32_t, size_t>>* path);

  // Puts separator sep with its right child into the parent on the path, splitting upward.
  void InsertUp(std::vector<std::pair<uint32_t, size_t>>& path, Bytes sep, uint32_t right);

  // Separators [from, to) with children [from, to].
  void SetInner(Bytes& p, const std::vector<Bytes>& seps, const std::vector<uint32_t>& kids,
                size_t from, size_t to) const;

  Impl& im_;
  int id_;
  uint32_t E_;
  fmt::KeyHeader h_{};
  size_t leaf_cap_, inner_cap_;
};

}  // namespace vox::store
