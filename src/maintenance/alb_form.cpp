// Placeholder until the procedure lands.
#include "maintenance/procedures.h"

namespace vox {
void ALB_FORM() {}
}  // namespace vox
