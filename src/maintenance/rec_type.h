// The recording-type chooser's screen, for tests and tools.
#pragma once

#include "screen/description.h"

namespace vox::maintenance {

const screen::ScreenDesc& RecTypeScreen();

}  // namespace vox::maintenance
