// Placeholder until the procedure lands.
#include "maintenance/procedures.h"

namespace vox {
void MEMO_FIELD() {}
}  // namespace vox
