// The B+tree of a key file: search, insertion with page splits, erasure, and
// the walk of every entry for the check.
#include "store/internal/btree.h"

namespace vox::store {

using namespace fmt;  // the file layout

// The header is at offset 0 of page 0, so a valid file has at least that page and a root. Each
// page starts with 16 header bytes. A leaf entry is E_ bytes, and an inner entry is E_ plus a
// 4-byte child. For example, a 1024-byte page with E_ of 20 gives 50 leaf entries and 42 inner
// entries.
DataFile::Impl::Tree::Tree(Impl& im, int k) : im_(im), id_(KeyId(k)), E_(im.key_len[size_t(k)]) {
  if (!im_.Read(id_, 0, sizeof h_, reinterpret_cast<uint8_t*>(&h_))) Damaged(kKeyFileMustBeRebuilt);
  if (std::memcmp(h_.magic, fmt::kKeyMagic, 8) != 0 || h_.entry_len != E_ || h_.npages < 2 ||
      h_.root == 0 || h_.root >= h_.npages)
    Damaged(kKeyFileMustBeRebuilt);
  leaf_cap_ = (fmt::kPage - 16) / E_;
  inner_cap_ = (fmt::kPage - 16) / (E_ + 4);
}

// Finds the first entry not below x, or above x when strict. If that position is past the end of
// the leaf, the search follows the next-leaf link at offset 4. The step count is bounded by
// npages, so a looping chain is reported as damage.
std::optional<Bytes> DataFile::Impl::Tree::Seek(const Bytes& x, bool strict, uint32_t* leaf,
                                                uint32_t* idx) {
  std::vector<std::pair<uint32_t, size_t>> path;
  uint32_t pg = Descend(x, &path);
  for (uint32_t steps = 0; pg != 0; ++steps) {
    if (steps > h_.npages) Damaged(kKeyFileMustBeRebuilt);
    Bytes p = Load(pg);
    if (p[0] != 1) Damaged(kKeyFileMustBeRebuilt);
    size_t n = Count(p), i = Find(p, 1, n, x, strict);
    if (i < n) {
      if (leaf) *leaf = pg;
      if (idx) *idx = uint32_t(i);
      return Bytes(LeafAt(p, i), LeafAt(p, i) + E_);
    }
    pg = Get32(p.data() + 4);
  }
  return std::nullopt;
}

void DataFile::Impl::Tree::Insert(const Bytes& x) {
  std::vector<std::pair<uint32_t, size_t>> path;
  uint32_t pg = Descend(x, &path);
  Bytes p = Load(pg);
  if (p[0] != 1) Damaged(kKeyFileMustBeRebuilt);
  size_t n = Count(p), i = Find(p, 1, n, x, false);
  // Entries are unique in the tree, so finding an identical one means the file is damaged.
  if (i < n && std::memcmp(LeafAt(p, i), x.data(), E_) == 0) Damaged(kKeyFileMustBeRebuilt);
  std::vector<uint8_t> all(LeafAt(p, 0), LeafAt(p, 0) + n * E_);
  all.insert(all.begin() + long(i * E_), x.begin(), x.end());
  ++n;
  ++h_.count;
  if (n <= leaf_cap_) {
    SetLeaf(p, all.data(), n);
    Store(pg, std::move(p));
    SaveHeader();
    return;
  }
  // A full leaf is split. The left half stays, and the right half goes to a page appended at the
  // end. That page takes over the old next link, and the old leaf now points to it. For example,
  // 51 entries become 25 and 26. The separator passed up is a copy of the right leaf's first
  // entry.
  size_t left = n / 2;
  uint32_t right_pg = h_.npages++;
  Bytes r(fmt::kPage, 0);
  r[0] = 1;
  Put32(r.data() + 4, Get32(p.data() + 4));
  SetLeaf(r, all.data() + left * E_, n - left);
  SetLeaf(p, all.data(), left);
  Put32(p.data() + 4, right_pg);
  Bytes sep(all.begin() + long(left * E_), all.begin() + long((left + 1) * E_));
  Store(pg, std::move(p));
  Store(right_pg, std::move(r));
  InsertUp(path, sep, right_pg);
  SaveHeader();
}

// Returns false when the exact entry is absent. No pages are merged or rebalanced: a leaf may
// become empty, and separators above it stay as they were.
bool DataFile::Impl::Tree::Erase(const Bytes& x) {
  std::vector<std::pair<uint32_t, size_t>> path;
  uint32_t pg = Descend(x, &path);
  Bytes p = Load(pg);
  if (p[0] != 1) Damaged(kKeyFileMustBeRebuilt);
  size_t n = Count(p), i = Find(p, 1, n, x, false);
  if (i >= n || std::memcmp(LeafAt(p, i), x.data(), E_) != 0) return false;
  std::memmove(LeafAt(p, i), LeafAt(p, i + 1), (n - i - 1) * E_);
  // The freed last slot is zeroed so that bytes past the count stay blank.
  std::memset(LeafAt(p, n - 1), 0, E_);
  Put16(p.data() + 2, uint16_t(n - 1));
  Store(pg, std::move(p));
  --h_.count;
  SaveHeader();
  return true;
}

// Walks the whole leaf chain in order. A loop, or a link to an inner page, is added to problems
// and ends the walk instead of raising damage.
std::vector<Bytes> DataFile::Impl::Tree::All(std::vector<std::string>* problems) {
  std::vector<Bytes> out;
  Bytes zero(E_, 0);
  std::vector<std::pair<uint32_t, size_t>> path;
  uint32_t pg = Descend(zero, &path);
  for (uint32_t steps = 0; pg != 0; ++steps) {
    if (steps > h_.npages) {
      problems->push_back("leaf chain loops");
      break;
    }
    Bytes p = Load(pg);
    if (p[0] != 1) {
      problems->push_back("leaf chain reaches an inner page");
      break;
    }
    for (size_t i = 0; i < Count(p); ++i) out.emplace_back(LeafAt(p, i), LeafAt(p, i) + E_);
    pg = Get32(p.data() + 4);
  }
  return out;
}

// Page 0 is the header, so only pages 1 to npages-1 load. The type byte must be 1 (leaf) or 2
// (inner), and the count must fit the page's capacity. An inner page must have at least one
// separator.
Bytes DataFile::Impl::Tree::Load(uint32_t pg) {
  if (pg == 0 || pg >= h_.npages) Damaged(kKeyFileMustBeRebuilt);
  Bytes p(fmt::kPage);
  if (!im_.Read(id_, uint64_t(pg) * fmt::kPage, fmt::kPage, p.data()))
    Damaged(kKeyFileMustBeRebuilt);
  size_t n = Get16(p.data() + 2);
  if ((p[0] == 1 && n > leaf_cap_) || (p[0] == 2 && (n == 0 || n > inner_cap_)) ||
      (p[0] != 1 && p[0] != 2))
    Damaged(kKeyFileMustBeRebuilt);
  return p;
}

void DataFile::Impl::Tree::SaveHeader() {
  Bytes b(sizeof h_);
  std::memcpy(b.data(), &h_, sizeof h_);
  im_.Write(id_, 0, std::move(b));
}

void DataFile::Impl::Tree::SetLeaf(Bytes& p, const uint8_t* entries, size_t n) const {
  // Only the entry area is cleared, so the type byte and next link at offset 4 survive.
  std::memset(p.data() + 16, 0, fmt::kPage - 16);
  std::memcpy(p.data() + 16, entries, n * E_);
  Put16(p.data() + 2, uint16_t(n));
}

// This is a binary search. On a leaf it returns the first entry that is not below x, or the first
// entry above x when strict. On an inner page it returns the first separator above x, so equal
// keys go right. For example, separators [10, 20] and x of 20 give child 2.
size_t DataFile::Impl::Tree::Find(const Bytes& p, int type, size_t n, const Bytes& x,
                                  bool strict) const {
  size_t lo = 0, hi = n;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    const uint8_t* e = type == 1 ? LeafAt(p, mid) : SepAt(p, mid);
    int c = std::memcmp(e, x.data(), E_);
    bool go_right = type == 1 ? (strict ? c <= 0 : c < 0) : c <= 0;
    if (go_right)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

uint32_t DataFile::Impl::Tree::Descend(const Bytes& x,
                                       std::vector<std::pair<uint32_t, size_t>>* path) {
  uint32_t pg = h_.root;
  for (int depth = 0;; ++depth) {
    // The depth limit turns a cycle between inner pages into damage instead of an endless loop.
    if (depth > 32) Damaged(kKeyFileMustBeRebuilt);
    Bytes p = Load(pg);
    if (p[0] == 1) return pg;
    size_t i = Find(p, 2, Count(p), x, false);
    // Each inner page and the child taken are recorded so that InsertUp can place a split's
    // separator in the right parent slot.
    path->push_back({pg, i});
    pg = ChildAt(p, i);
  }
}

void DataFile::Impl::Tree::InsertUp(std::vector<std::pair<uint32_t, size_t>>& path, Bytes sep,
                                    uint32_t right) {
  while (true) {
    // When the root itself split, a new root is made with the old root as child 0 and the new page
    // as child 1.
    if (path.empty()) {
      uint32_t root = h_.npages++;
      Bytes r(fmt::kPage, 0);
      r[0] = 2;
      Put16(r.data() + 2, 1);
      Put32(r.data() + 4, h_.root);
      std::memcpy(r.data() + 16, sep.data(), E_);
      Put32(r.data() + 16 + E_, right);
      Store(root, std::move(r));
      h_.root = root;
      return;
    }
    auto [pg, idx] = path.back();
    path.pop_back();
    Bytes p = Load(pg);
    size_t n = Count(p);
    std::vector<Bytes> seps;
    std::vector<uint32_t> kids{ChildAt(p, 0)};
    for (size_t i = 0; i < n; ++i) {
      seps.emplace_back(SepAt(p, i), SepAt(p, i) + E_);
      kids.push_back(ChildAt(p, i + 1));
    }
    seps.insert(seps.begin() + long(idx), sep);
    kids.insert(kids.begin() + long(idx) + 1, right);
    n = seps.size();
    if (n <= inner_cap_) {
      SetInner(p, seps, kids, 0, n);
      Store(pg, std::move(p));
      return;
    }
    // Splitting an inner page moves the middle separator up and keeps it in neither half. For
    // example, with 5 separators, the left keeps separators 0 and 1 with children 0 to 2, the
    // right keeps separators 3 and 4 with children 3 to 5, and separator 2 goes up.
    size_t mid = n / 2;
    uint32_t new_pg = h_.npages++;
    Bytes r(fmt::kPage, 0);
    r[0] = 2;
    SetInner(r, seps, kids, mid + 1, n);
    SetInner(p, seps, kids, 0, mid);
    Store(pg, std::move(p));
    Store(new_pg, std::move(r));
    sep = seps[mid];
    right = new_pg;
  }
}

// Child 0 is stored at offset 4. From offset 16 on, each separator is followed by the child to its
// right.
void DataFile::Impl::Tree::SetInner(Bytes& p, const std::vector<Bytes>& seps,
                                    const std::vector<uint32_t>& kids, size_t from,
                                    size_t to) const {
  std::memset(p.data() + 4, 0, fmt::kPage - 4);
  p[0] = 2;
  Put16(p.data() + 2, uint16_t(to - from));
  Put32(p.data() + 4, kids[from]);
  for (size_t i = from; i < to; ++i) {
    uint8_t* q = p.data() + 16 + (i - from) * (E_ + 4);
    std::memcpy(q, seps[i].data(), E_);
    Put32(q + E_, kids[i + 1]);
  }
}

}  // namespace vox::store
