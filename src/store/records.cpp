// Record slots, notes blocks and the key entries made from a record.
#include "store/internal/btree.h"
#include "store/internal/engine_impl.h"

namespace vox::store {

using namespace fmt;  // the file layout

// Reads slot rn whole; a failed read, or a status byte that is neither live nor deleted, is
// reported as a damaged declaration.
Bytes DataFile::Impl::ReadSlot(int32_t rn) {
  Bytes s(slot_size);
  if (!Read(kDatId, SlotOff(rn), slot_size, s.data())) Damaged(kInvalidRecordDeclaration);
  if (s[0] != kLive && s[0] != kDeleted) Damaged(kInvalidRecordDeclaration);
  return s;
}

// Reads both the slot and the notes before copying either one; the record starts after the slot's
// 8-byte head.
void DataFile::Impl::LoadBuffers(int32_t rn) {
  Bytes s = ReadSlot(rn);
  Bytes nb(static_cast<size_t>(nlen));
  if (nlen > 0 && !Read(kMemId, NotesOff(rn), size_t(nlen), nb.data()))
    Damaged(kInvalidRecordDeclaration);
  std::memcpy(rec, s.data() + 8, size_t(rlen));
  if (nlen > 0 && notes) std::memcpy(notes, nb.data(), size_t(nlen));
}

// Slot layout: the status at byte 0, the next link at byte 4, the record from byte 8, and zeros
// everywhere else.
void DataFile::Impl::WriteSlot(int32_t rn, uint8_t status, uint32_t next, const uint8_t* record) {
  Bytes s(slot_size, 0);
  s[0] = status;
  Put32(s.data() + 4, next);
  std::memcpy(s.data() + 8, record, size_t(rlen));
  Write(kDatId, SlotOff(rn), std::move(s));
}

void DataFile::Impl::WriteNotes(int32_t rn, const char* src) {
  if (nlen == 0) return;
  // A null src writes notes made of spaces.
  Bytes nb(size_t(nlen), ' ');
  if (src) std::memcpy(nb.data(), src, size_t(nlen));
  Write(kMemId, NotesOff(rn), std::move(nb));
}

// Builds key k's entry so that comparing bytes orders entries as the key does. Integers go
// big-endian with the sign bit flipped: Int16 -1 (0xFFFF) becomes 0x7FFF, below 0, which becomes
// 0x8000. The 4-byte record number then breaks ties.
Bytes DataFile::Impl::Entry(int k, const uint8_t* record, int32_t rn) const {
  Bytes e;
  e.reserve(key_len[size_t(k)]);
  const uint8_t* fold = decl.keys[size_t(k)].fold;
  for (int c : decl.keys[size_t(k)].components) {
    const FieldDecl& f = decl.fields[size_t(c)];
    const uint8_t* p = record + field_off[size_t(c)];
    switch (f.type) {
      case FieldType::Text:
        if (fold) {
          for (int i = 0; i < f.width; ++i) e.push_back(fold[p[i]]);
        } else {
          e.insert(e.end(), p, p + f.width);
        }
        break;
      case FieldType::Int16: {
        uint16_t v = Get16(p) ^ 0x8000u;
        e.push_back(uint8_t(v >> 8));
        e.push_back(uint8_t(v));
        break;
      }
      case FieldType::Int32: {
        uint32_t v = Get32(p) ^ 0x80000000u;
        for (int s = 24; s >= 0; s -= 8) e.push_back(uint8_t(v >> s));
        break;
      }
    }
  }
  uint32_t r = uint32_t(rn);
  for (int s = 24; s >= 0; s -= 8) e.push_back(uint8_t(r >> s));
  return e;
}

// Reads the trailing big-endian record number, so e must hold at least 4 bytes.
int32_t DataFile::Impl::EntryRecord(const Bytes& e) {
  size_t n = e.size();
  return int32_t((uint32_t(e[n - 4]) << 24) | (uint32_t(e[n - 3]) << 16) |
                 (uint32_t(e[n - 2]) << 8) | uint32_t(e[n - 1]));
}

bool DataFile::Impl::Duplicate(int k, const uint8_t* record, int32_t self) {
  // Record number 0 makes the probe sort before every entry sharing this key.
  Bytes probe = Entry(k, record, 0);
  Tree t(*this, k);
  auto found = t.Seek(probe, false);
  size_t klen = probe.size() - 4;
  // Compares the key bytes only, leaving out the record number, and reports true for any match
  // other than self.
  while (found && std::memcmp(found->data(), probe.data(), klen) == 0) {
    if (EntryRecord(*found) != self) return true;
    found = t.Seek(*found, true);
  }
  return false;
}

}  // namespace vox::store
