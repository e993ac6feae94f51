// The frame of the full-screen lists (the recording list and Find): double
// lines round the screen and between the title, entry, headings, rows and keys
// bands, with magenta half blocks inside the sides.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "screen/description.h"

namespace vox::maintenance {

inline constexpr uint8_t kListFill = 0x50;   // black on magenta
inline constexpr uint8_t kListFrame = 0x09;  // light blue on black
inline constexpr uint8_t kListEdge = 0x05;   // magenta on black: half blocks, and the bar

void AppendListFrame(std::vector<screen::Element>& el);

}  // namespace vox::maintenance
