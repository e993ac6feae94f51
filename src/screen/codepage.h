// Code page 437 and UTF-8: the screen dump shows cells as UTF-8, and the help
// file (UTF-8) is shown through code page 437.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vox::screen {

// The Unicode code point shown for a code page 437 byte (control bytes as their
// PC glyphs; 0x00 as U+2400 so that it stands out in a dump).
char32_t Cp437ToUnicode(uint8_t byte);
std::string Cp437ToUtf8(uint8_t byte);
std::string Cp437ToUtf8(std::string_view bytes);

// UTF-8 text to code page 437 bytes; a character the code page lacks, or a
// malformed sequence, becomes '?'.
std::string Utf8ToCp437(std::string_view text);

}  // namespace vox::screen
