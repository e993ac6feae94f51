// Placeholder until the procedure lands.
#include "lists/procedures.h"

namespace vox {
void GET_TYPE() {}
}  // namespace vox
