// Placeholder until the procedure lands.
#include "lists/procedures.h"

namespace vox {
void GRP_GET() {}
}  // namespace vox
