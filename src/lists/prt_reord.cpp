// Placeholder until the procedure lands.
#include "lists/procedures.h"

namespace vox {
void PRT_REORD() {}
}  // namespace vox
