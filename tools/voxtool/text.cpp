/*
 * Converts stored code page 437 fields to UTF-8 and back, and prepares text for reports and for
 * the notes block. Stored bytes go to UTF-8 through a 256-entry table built once on first use,
 * while ToCp437 sends UTF-8 the other way through FoldUtf8ToCp437. Printable and QuoteValue share
 * AppendPrintable, which escapes control characters, direction-turning characters and bytes that
 * are not UTF-8. WrapLines and LayNotes fit text into the block of 4 lines of 40.
 */
#include "tools/voxtool/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/cp437.h"
#include "platform/fold.h"

namespace vox::tool {

namespace {

// The UTF-8 of each code page 437 byte, made once.
struct Utf8Table {
  char bytes[256][4];
  uint8_t len[256];
  Utf8Table() {
    for (int b = 0; b < 256; ++b) {
      std::string u;
      platform::AppendUtf8(u, platform::Cp437ToUnicode(uint8_t(b)));
      len[b] = uint8_t(u.size());
      std::memcpy(bytes[b], u.data(), u.size());
    }
  }
};

// The function-local static is built on the first call and then shared by all later calls.
const Utf8Table& Table() {
  static const Utf8Table t;
  return t;
}

// Only trailing blanks are dropped; leading blanks stay, and an all-blank field gives 0.
size_t Trimmed(const char* field, size_t width) {
  while (width > 0 && field[width - 1] == ' ') --width;
  return width;
}

}  // namespace

void AppendFieldUtf8(std::string& out, const char* field, size_t width) {
  const Utf8Table& t = Table();
  const size_t n = Trimmed(field, width);
  size_t run = 0;  // start of the current run of printable ASCII, appended whole
  // For example, the field "Ab\x81  " with width 5 trims to n=3. The run "Ab" is appended whole,
  // then the table bytes for 0x81, and the final append adds nothing.
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = uint8_t(field[i]);
    // Printable ASCII is the same in UTF-8, so it is copied in runs; bytes below 0x20 and 0x7F go
    // through the table like bytes above 0x7F.
    if (b >= 0x20 && b < 0x7F) continue;
    out.append(field + run, i - run);
    out.append(t.bytes[b], t.len[b]);
    run = i + 1;
  }
  out.append(field + run, n - run);
}

void AppendNotesUtf8(std::string& out, const char* notes) {
  int last = kNotesLines - 1;
  while (last >= 0 && Trimmed(notes + last * kNotesWidth, kNotesWidth) == 0) --last;
  for (int l = 0; l <= last; ++l) {
    if (l > 0) out += '\n';
    AppendFieldUtf8(out, notes + l * kNotesWidth, kNotesWidth);
  }
}

std::string FieldToUtf8(const char* field, size_t width) {
  std::string out;
  AppendFieldUtf8(out, field, width);
  return out;
}

std::string NotesToUtf8(const char* notes) {
  std::string out;
  AppendNotesUtf8(out, notes);
  return out;
}

std::string ToCp437(std::string_view s, std::string* out, bool* folded) {
  const platform::FoldedText f = platform::FoldUtf8ToCp437(s);
  if (folded) *folded = f.changed;
  if (f.ok) {
    *out = f.cp437;
    return {};
  }
  out->clear();
  const char32_t cp = f.refused;
  // A refused U+FFFD that the input does not literally contain must have come from invalid bytes,
  // so that is what gets reported.
  if (cp == U'\uFFFD' && s.find("\xEF\xBF\xBD") == std::string_view::npos) return "bytes that are not UTF-8";
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", unsigned(cp));
  // A control character gets no quoted form, since the quote would show nothing.
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return std::string("control character ") + code;
  std::string ch;
  platform::AppendUtf8(ch, cp);
  return std::string("character ") + code + " '" + Printable(ch) + "' has no form in code page 437";
}

namespace {

bool Unprintable(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F || cp == 0x061C ||
         cp == 0x2028 || cp == 0x2029;
}

// Appends at most max_chars characters of text, escaped as Printable says;
// returns how many bytes of text were taken.
size_t AppendPrintable(std::string& out, std::string_view text, size_t max_chars) {
  size_t at = 0;
  // The limit counts characters, not bytes; a byte that does not decode counts as one character
  // and consumes one byte.
  for (size_t chars = 0; at < text.size() && chars < max_chars; ++chars) {
    char32_t cp = 0;
    int n = platform::DecodeUtf8(text.substr(at), cp);
    char esc[16];
    if (n <= 0) {
      std::snprintf(esc, sizeof esc, "\\x%02X", unsigned(uint8_t(text[at])));
      out += esc;
      ++at;
      continue;
    }
    if (Unprintable(cp)) {
      std::snprintf(esc, sizeof esc, cp < 0x100 ? "\\x%02X" : "\\u%04X", unsigned(cp));
      out += esc;
    } else {
      out.append(text.substr(at, size_t(n)));
    }
    at += size_t(n);
  }
  return at;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  AppendPrintable(out, text, text.size());
  return out;
}

std::string QuoteValue(std::string_view value) {
  std::string out = "\"";
  const size_t took = AppendPrintable(out, value, kQuotedChars);
  out += '"';
  // The value was cut only when fewer bytes were taken than it holds. For example, 70 ASCII bytes
  // print 60 characters followed by "... (70 bytes)".
  if (took < value.size()) out += "... (" + std::to_string(value.size()) + " bytes)";
  return out;
}

std::vector<std::string> WrapLines(const std::vector<std::string>& paragraphs, size_t width) {
  std::vector<std::string> out;
  for (const auto& p : paragraphs) {
    std::string_view rest(p);
    while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
    if (rest.empty()) {
      out.emplace_back();
      continue;
    }
    while (!rest.empty()) {
      if (rest.size() <= width) {
        out.emplace_back(rest);
        break;
      }
      // Searching width+1 characters lets a blank just after a full line serve as the break. For
      // example, width 5 and "abcde fg" gives cut=5, so the lines are "abcde" and "fg".
      size_t cut = rest.substr(0, width + 1).rfind(' ');
      // A cut at 0 would make no progress, so the line is cut at width instead.
      if (cut == std::string_view::npos || cut == 0) cut = width;  // a word longer than a line
      std::string_view line = rest.substr(0, cut);
      while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
      out.emplace_back(line);
      rest.remove_prefix(cut);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    }
  }
  return out;
}

bool LayNotes(const std::vector<std::string>& given, char* notes, int room) {
  // Room is clamped to 0 through 4, so a larger value cannot write past the block.
  room = std::clamp(room, 0, kNotesLines);
  std::vector<std::string> lines = given;
  while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos) lines.pop_back();
  bool fits = lines.size() <= size_t(room);
  for (auto& l : lines) {
    while (!l.empty() && l.back() == ' ') l.pop_back();
    fits = fits && l.size() <= size_t(kNotesWidth);
  }
  // Once any line is too long, or there are too many lines, all of them are rewrapped, not only
  // the offending one.
  if (!fits) {
    lines = WrapLines(lines, kNotesWidth);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
  }
  std::memset(notes, ' ', kNotesLines * kNotesWidth);
  // Lines beyond room are left out of the block; the return value tells the caller the text was
  // cut.
  for (size_t l = 0; l < lines.size() && l < size_t(room); ++l)
    std::memcpy(notes + l * kNotesWidth, lines[l].data(), std::min(lines[l].size(), size_t(kNotesWidth)));
  return lines.size() <= size_t(room);
}

}  // namespace vox::tool
