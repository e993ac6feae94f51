// The reorder list: the recordings whose reorder flag is a capital Y.
#include "lists/procedures.h"
#include "lists/report.h"

namespace vox {

void PRT_REORD() {
  lists::RunList(
      lists::ListKind::Reorder, [](const AlbBuffer& r) { return r.REORDER[0] == 'Y'; }, nullptr);
}

}  // namespace vox
