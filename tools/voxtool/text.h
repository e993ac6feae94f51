// Stored text and UTF-8, both ways, through the program's code page 437 table:
// a stored byte is written as the character the screen shows for it, and a
// character is stored as the byte that shows it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vox::tool {

inline constexpr int kNotesLines = 4;
inline constexpr int kNotesWidth = 40;

// A blank-padded text field as UTF-8, without its padding blanks.
std::string FieldToUtf8(const char* field, size_t width);

// Appends the UTF-8 of a blank-padded text field, without its padding blanks.
void AppendFieldUtf8(std::string& out, const char* field, size_t width);

// Appends a notes block (4 lines of 40) as UTF-8, as NotesToUtf8 gives it.
void AppendNotesUtf8(std::string& out, const char* notes);

// A notes block (4 lines of 40) as UTF-8: each line without its trailing
// blanks, joined by newlines, trailing empty lines dropped.
std::string NotesToUtf8(const char* notes);

// UTF-8 text as code page 437 bytes: a character the code page lacks becomes
// its nearest form there (Á to A, ø to o, a typographic quote to a plain one),
// and *folded says whether any did. Returns an empty string when every
// character has a byte or a form, else what is wrong ("character U+4E2D '...'
// has no form in code page 437", "control character U+0009").
std::string ToCp437(std::string_view utf8, std::string* out, bool* folded = nullptr);

// How many characters of a value a report quotes at most.
inline constexpr size_t kQuotedChars = 60;

// Text for a report on a terminal: control characters (C0, DEL, C1), the
// characters that turn the direction of text, and bytes that are not UTF-8
// are written as escapes (\x1B, \u202E), so that no value can move the
// cursor, recolour or clear the terminal, or hide what follows it.
std::string Printable(std::string_view text);

// A value quoted in a report: in double quotes, at most kQuotedChars
// characters of it, made Printable; a longer value is cut and followed by
// "... (N bytes)".
std::string QuoteValue(std::string_view value);

// Word-wraps paragraphs into lines of at most `width` characters: breaks at
// blanks, a word longer than a line is broken where it must be.
std::vector<std::string> WrapLines(const std::vector<std::string>& paragraphs, size_t width);

// Lays lines (code page 437) into the first `room` lines of a notes block of 4
// lines of 40, blank-padded: lines that fit are kept as they are; otherwise
// each is word-wrapped. Returns false when the text did not fit and its end
// was cut.
bool LayNotes(const std::vector<std::string>& lines, char* notes, int room = kNotesLines);

}  // namespace vox::tool
