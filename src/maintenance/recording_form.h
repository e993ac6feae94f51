// The recording form's screen, for tests and tools.
#pragma once

#include "screen/description.h"

namespace vox::maintenance {

const screen::ScreenDesc& AlbFormScreen();

// Element indexes of the form's display-only values.
int FormMessageElement();
int FormNumberElement();

}  // namespace vox::maintenance
