// Placeholder until the procedure lands.
#include "maintenance/procedures.h"

namespace vox {
void REC_TYPE() {}
}  // namespace vox
