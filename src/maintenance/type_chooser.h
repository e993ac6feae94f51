// The recording-type chooser's screen, for tests and tools, and the type letters
// it offers.
#pragma once

#include "screen/description.h"

namespace vox::maintenance {

const screen::ScreenDesc& RecTypeScreen();

// One of the four recording types "R", "T", "C" and "V".
bool IsTypeLetter(char c);

}  // namespace vox::maintenance
