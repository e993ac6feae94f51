#include "tools/voxtool/text.h"

#include <cstdio>
#include <cstring>

#include "platform/cp437.h"

namespace vox::tool {

std::string FieldToUtf8(const char* field, size_t width) {
  std::string_view s(field, width);
  size_t e = s.find_last_not_of(' ');
  return platform::Cp437ToUtf8(e == std::string_view::npos ? std::string_view{} : s.substr(0, e + 1));
}

std::string NotesToUtf8(const char* notes) {
  std::string out;
  size_t keep = 0;  // length of out up to the last line that is not empty
  for (int l = 0; l < kNotesLines; ++l) {
    if (l > 0) out += '\n';
    std::string line = FieldToUtf8(notes + l * kNotesWidth, kNotesWidth);
    out += line;
    if (!line.empty()) keep = out.size();
  }
  out.resize(keep);
  return out;
}

std::string ToCp437(std::string_view s, std::string* out) {
  out->clear();
  while (!s.empty()) {
    char32_t cp;
    int n = platform::DecodeUtf8(s, cp);
    if (n <= 0) return "bytes that are not UTF-8";
    std::string_view ch = s.substr(0, size_t(n));
    s.remove_prefix(size_t(n));
    int b = cp < 0x20 || (cp >= 0x7F && cp < 0xA0) ? -1 : platform::UnicodeToCp437(cp);
    if (b < 0) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", unsigned(cp));
      if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return std::string("control character ") + code;
      return std::string("character ") + code + " '" + std::string(ch) + "' cannot be shown";
    }
    out->push_back(char(b));
  }
  return {};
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
      size_t cut = rest.substr(0, width + 1).rfind(' ');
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

bool LayNotes(const std::vector<std::string>& given, char* notes) {
  std::vector<std::string> lines = given;
  while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos) lines.pop_back();
  bool fits = lines.size() <= size_t(kNotesLines);
  for (auto& l : lines) {
    while (!l.empty() && l.back() == ' ') l.pop_back();
    fits = fits && l.size() <= size_t(kNotesWidth);
  }
  if (!fits) {
    lines = WrapLines(lines, kNotesWidth);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
  }
  std::memset(notes, ' ', kNotesLines * kNotesWidth);
  for (size_t l = 0; l < lines.size() && l < size_t(kNotesLines); ++l)
    std::memcpy(notes + l * kNotesWidth, lines[l].data(), std::min(lines[l].size(), size_t(kNotesWidth)));
  return lines.size() <= size_t(kNotesLines);
}

}  // namespace vox::tool
