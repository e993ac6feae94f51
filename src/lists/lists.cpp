// The printed lists, by their procedures: each chooses its recordings and (for
// the artist and type lists) the prompt asked first; the report does the rest.
// The found list prints what Find found, in its order.
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/files.h"
#include "catalogue/globals.h"
#include "lists/procedures.h"
#include "lists/report.h"
#include "store/file.h"

namespace vox {

// The master list: every recording, by artist and recording number.
void PRT_ALL() {
  lists::RunList(
      lists::ListKind::Master, [](const AlbBuffer&) { return true; }, nullptr);
}

// The reorder list: the recordings whose reorder flag is a capital Y.
void PRT_REORD() {
  lists::RunList(
      lists::ListKind::Reorder, [](const AlbBuffer& r) { return r.REORDER[0] == 'Y'; }, nullptr);
}

// The artist list: the recordings whose artist name is exactly SELECTED_ARTIST,
// asked for first by GRP_GET.
void GET_GROUP() {
  lists::RunList(
      lists::ListKind::Artist,
      [](const AlbBuffer& r) {
        return std::memcmp(r.GROUP_NAME, SELECTED_ARTIST, sizeof r.GROUP_NAME) == 0;
      },
      GRP_GET);
}

// The type list: the recordings of SELECTED_TYPE, asked for first by GET_TYPE.
void PRT_TYPE() {
  lists::RunList(
      lists::ListKind::Type, [](const AlbBuffer& r) { return r.REC_TYPE[0] == SELECTED_TYPE[0]; },
      GET_TYPE);
}

namespace lists {
namespace {

// Recordings by record number, in the order given; one that can no longer be
// read (deleted at another station) is passed over.
class RecordNumbers final : public RecordSource {
 public:
  explicit RecordNumbers(const std::vector<int32_t>& records) : records_(records) {}
  void Start() override { next_ = 0; }
  bool Eof() override { return next_ >= records_.size(); }
  bool Next() override {
    while (next_ < records_.size()) {
      catalogue::AlbFile().Get(records_[next_++]);
      if (store::ErrorCode() == 0) return true;
    }
    return false;
  }

 private:
  const std::vector<int32_t>& records_;
  size_t next_ = 0;
};

}  // namespace

void PrintFound(const std::string& title, const std::vector<int32_t>& records) {
  RecordNumbers source(records);
  Report(ListKind::Found).SetTitle(title);
  RunList(
      ListKind::Found, [](const AlbBuffer&) { return true; }, nullptr, source);
}

}  // namespace lists
}  // namespace vox
