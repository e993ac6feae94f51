// The master list: every recording, by artist and recording number.
#include "lists/procedures.h"
#include "lists/report.h"

namespace vox {

void PRT_ALL() {
  lists::RunList(
      lists::ListKind::Master, [](const AlbBuffer&) { return true; }, nullptr);
}

}  // namespace vox
