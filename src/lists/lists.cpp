// The four printed lists, by their procedures: each chooses its recordings and
// (for the artist and type lists) the prompt asked first; the report does the rest.
#include <cstring>

#include "catalogue/globals.h"
#include "lists/procedures.h"
#include "lists/report.h"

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

}  // namespace vox
