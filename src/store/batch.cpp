// Adding many records in one locked, journaled operation.
#include "store/internal/btree.h"
#include "store/internal/engine_impl.h"

namespace vox::store {

using namespace fmt;  // the file layout

// Adds up to n records under one lock and one commit, writing a result code for each record
// examined, and returns how many records were examined; records after that are left for a later
// call. The caller's `then` runs inside the lock, after the commit.
int DataFile::AddBatch(const uint8_t* records, const char* notes, int n, int* codes,
                       size_t budget, const std::function<void()>& then) {
  g_code = 0;
  Impl& im = *impl_;
  im.EnsureOpen("FILE SYSTEM ERROR IN ADD");
  int taken = 0, added = 0;
  im.Run("FILE SYSTEM ERROR IN ADD", [&] {
    Impl::Locked lock(im);
    int32_t last = 0;
    // What the journal entry will hold so far: each write with its header.
    auto entry_size = [&] {
      size_t size = 0;
      for (const auto& p : im.pending) size += sizeof(WriteHeader) + p.data.size();
      return size;
    };
    for (int i = 0; i < n; ++i) {
      const uint8_t* rec = records + size_t(i) * size_t(im.rlen);
      const char* nb = notes ? notes + size_t(i) * size_t(im.nlen) : nullptr;
      taken = i + 1;
      // A record whose unique key is already stored is skipped with kDuplicateKey but still counts
      // as examined.
      if (im.UniqueKeyTaken(rec)) {
        codes[i] = kDuplicateKey;
        continue;
      }
      codes[i] = kOk;
      const int32_t rn = im.StoreNew(rec, nb);
      last = rn;
      ++added;
      // The size is checked after storing, so the record that crosses the budget is kept and the
      // entry can exceed the budget by that one record.
      if (entry_size() > budget) break;
    }
    im.Commit();
    // The current record moves only if something was stored.
    if (last != 0) im.current = last;
    if (then) then();
  });
  // With three records that are all duplicates, taken is 3 and added is 0, so the code is
  // kDuplicateKey; with n of 0 it is kOk.
  g_code = added == 0 && taken > 0 ? kDuplicateKey : kOk;
  return taken;
}

void DataFile::WhileLocked(const std::function<void()>& fn) {
  g_code = 0;
  Impl& im = *impl_;
  im.EnsureOpen("ERROR IN HOLD");
  im.Run("ERROR IN HOLD", [&] {
    Impl::Locked lock(im);
    fn();
  });
}

std::vector<std::string> DataFile::FileNames() const {
  const FileDecl& d = impl_->decl;
  std::vector<std::string> names = {d.data_name};
  // The MEM companion is listed only for a file with notes, and key files are numbered from 1.
  if (d.notes_len > 0) names.push_back(Companion(d.data_name, "MEM"));
  for (size_t k = 0; k < d.keys.size(); ++k) names.push_back(KeyFileName(d.data_name, int(k) + 1));
  names.push_back(Companion(d.data_name, "JNL"));
  return names;
}

const uint8_t* DataFile::RecordBuffer() const {
  return impl_->rec;
}

}  // namespace vox::store
