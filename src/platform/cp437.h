// Code page 437 (the PC character set) and Unicode, both ways, with UTF-8 helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vox::platform {

// The glyph a code page 437 byte shows. 0x01-0x1F and 0x7F are the PC's
// pictures (0x0D is U+266A, 0x0E is U+266B), never control characters;
// 0x00 shows as a space.
char32_t Cp437ToUnicode(uint8_t byte);

// The code page 437 byte that shows this character, or -1 when there is none.
// A space is 0x20 (never 0x00); C0 controls and DEL have no byte of their own.
int UnicodeToCp437(char32_t cp);

// Appends the UTF-8 form of cp (an invalid code point appends U+FFFD).
void AppendUtf8(std::string& out, char32_t cp);

// Reads one UTF-8 character from the start of s. Returns the number of bytes
// it takes (1-4) with the character in cp; 0 when s is a valid but unfinished
// start (more bytes needed); -1 when the first byte cannot start a valid
// character (the caller skips one byte).
int DecodeUtf8(std::string_view s, char32_t& cp);

// A string of code page 437 bytes as UTF-8.
std::string Cp437ToUtf8(std::string_view cp437);

// UTF-8 text as code page 437 bytes; characters the code page lacks and
// malformed bytes become `missing`.
std::string Utf8ToCp437(std::string_view utf8, char missing = '?');

}  // namespace vox::platform
