// The artist list: the recordings whose artist name is exactly SELECTED_ARTIST,
// asked for first by GRP_GET.
#include <cstring>

#include "lists/procedures.h"
#include "lists/report.h"
#include "catalogue/globals.h"

namespace vox {

void GET_GROUP() {
  lists::RunList(
      lists::ListKind::Artist,
      [](const AlbBuffer& r) {
        return std::memcmp(r.GROUP_NAME, SELECTED_ARTIST, sizeof r.GROUP_NAME) == 0;
      },
      GRP_GET);
}

}  // namespace vox
