// Placeholder until the procedure lands.
#include "lists/procedures.h"

namespace vox {
void GET_GROUP() {}
}  // namespace vox
