// The type list: the recordings of SELECTED_TYPE, asked for first by GET_TYPE.
#include "lists/procedures.h"
#include "lists/report.h"
#include "catalogue/globals.h"

namespace vox {

void PRT_TYPE() {
  lists::RunList(
      lists::ListKind::Type, [](const AlbBuffer& r) { return r.REC_TYPE[0] == SELECTED_TYPE[0]; },
      GET_TYPE);
}

}  // namespace vox
