// Placeholder until the procedure lands.
#include "maintenance/procedures.h"

namespace vox {
void EDAD_ALB() {}
}  // namespace vox
