// voxtool export --html: the pocket catalogue, one HTML page that holds every
// recording and finds any of them in a phone's browser with no network.
//
// The page (tools/voxtool/pocket/) is built in at compile time. The export
// fills in the recordings, in the recording list's order, as JSON inside a
// script element the browser never runs, and the letter fold's tables, so
// that the page folds exactly as the program does. A content security policy
// lets only the page's own style and script (by their hashes) run and forbids
// every request.
#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "catalogue/fold.h"
#include "platform/cp437.h"
#include "platform/fold.h"
#include "tools/voxtool/commands.h"
#include "tools/voxtool/pocket_page.h"
#include "tools/voxtool/text.h"

namespace vox::tool {
namespace {

// A JSON string's character, safe inside a script element: no markup
// character, no control character, no line separator appears raw.
void AppendJsonChar(std::string& out, char32_t cp) {
  switch (cp) {
    case U'"': out += "\\\""; return;
    case U'\\': out += "\\\\"; return;
    default: break;
  }
  if (cp < 0x20 || cp == U'<' || cp == U'>' || cp == U'&' || (cp >= 0x7F && cp < 0xA0) ||
      cp == U'\u2028' || cp == U'\u2029') {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(cp));
    out += escaped;
    return;
  }
  platform::AppendUtf8(out, cp);
}

// The page's form of a code page 437 byte: the character the screen shows,
// except 0x00, which stays U+0000 (it shows as a blank but is not one).
char32_t PageChar(uint8_t b) { return b == 0 ? U'\0' : platform::Cp437ToUnicode(b); }

void AppendJsonCp437(std::string& out, std::string_view cp437) {
  out += '"';
  for (char c : cp437) AppendJsonChar(out, PageChar(uint8_t(c)));
  out += '"';
}

// A blank-padded field without its trailing blanks.
std::string_view Trimmed(const char* field, size_t width) {
  while (width > 0 && field[width - 1] == ' ') --width;
  return {field, width};
}

// The notes as a JSON string: the lines without trailing blanks, joined by
// newlines, trailing empty lines dropped.
void AppendJsonNotes(std::string& out, const char* notes) {
  auto line = [&](int l) { return Trimmed(notes + l * kNotesWidth, kNotesWidth); };
  int last = kNotesLines - 1;
  while (last >= 0 && line(last).empty()) --last;
  out += '"';
  for (int l = 0; l <= last; ++l) {
    if (l) out += "\\n";
    for (char c : line(l)) AppendJsonChar(out, PageChar(uint8_t(c)));
  }
  out += '"';
}

// The fold's tables: the page's character of each byte, the search form of
// each byte, and the nearest forms of the characters that do not decompose.
void AppendFoldTables(std::string& out) {
  out += "{\"chars\":\"";
  for (int b = 0; b < 256; ++b) AppendJsonChar(out, PageChar(uint8_t(b)));
  out += "\",\"search\":[";
  for (int b = 0; b < 256; ++b) {
    if (b) out += ',';
    AppendJsonCp437(out, platform::SearchFold(uint8_t(b)));
  }
  out += "],\"nearest\":[";
  bool first = true;
  for (const auto& [cp, form] : platform::NearestForms()) {
    if (!first) out += ',';
    first = false;
    out += "[\"";
    AppendJsonChar(out, cp);
    out += "\",";
    AppendJsonCp437(out, form);
    out += ']';
  }
  out += "]}";
}

// The recording list's order: the artist's 30 bytes with a-z as A-Z, compared
// as unsigned bytes, then the recording number.
std::array<uint8_t, 30> ArtistKey(const AlbBuffer& b) {
  std::array<uint8_t, 30> k;
  for (size_t i = 0; i < k.size(); ++i) k[i] = catalogue::FoldCase(uint8_t(b.GROUP_NAME[i]));
  return k;
}

std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) v |= uint8_t(bytes[i + 2]);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
  }
  return out;
}

// A CSP source for a SHA-256 digest given in hex.
std::string HashSource(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return "'sha256-" + Base64(bytes) + "'";
}

}  // namespace

bool ExportHtml(const std::string& dir, const std::string& date, std::string* html, std::string* error,
                platform::Env* env) {
  std::vector<std::pair<std::array<uint8_t, 30>, AlbBuffer>> rows;
  if (!ForEachRecording(dir, [&](const AlbBuffer& b) { rows.emplace_back(ArtistKey(b), b); }, error, env))
    return false;
  std::stable_sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) {
    return x.first != y.first ? x.first < y.first : x.second.TAPE_NUM < y.second.TAPE_NUM;
  });

  std::string data = "{\"date\":";
  AppendJsonCp437(data, platform::Utf8ToCp437(date));
  data += ",\"fold\":";
  AppendFoldTables(data);
  // Eight values a recording: number, type, artist, recording, order number,
  // year, reorder flag, notes.
  data += ",\"recordings\":[";
  bool first = true;
  for (const auto& [key, b] : rows) {
    if (!first) data += ',';
    first = false;
    data += std::to_string(b.TAPE_NUM);
    data += ',';
    AppendJsonCp437(data, Trimmed(b.REC_TYPE, sizeof b.REC_TYPE));
    data += ',';
    AppendJsonCp437(data, Trimmed(b.GROUP_NAME, sizeof b.GROUP_NAME));
    data += ',';
    AppendJsonCp437(data, Trimmed(b.ALBUM_NAME, sizeof b.ALBUM_NAME));
    data += ',';
    AppendJsonCp437(data, Trimmed(b.ORDER_NUM, sizeof b.ORDER_NUM));
    data += ',';
    data += std::to_string(b.YEAR_RELEA);
    data += ',';
    AppendJsonCp437(data, Trimmed(b.REORDER, sizeof b.REORDER));
    data += ',';
    AppendJsonNotes(data, b.NOTES);
  }
  data += "]}";

  // The template's slots, filled in one pass so that no filled-in text is
  // read again as a slot.
  const std::pair<std::string_view, std::string> slots[] = {
      {"{{csp}}", "default-src 'none'; script-src " + HashSource(pocket::kScriptSha256) +
                      "; style-src " + HashSource(pocket::kStyleSha256) +
                      "; base-uri 'none'; form-action 'none'"},
      {"{{style}}", std::string(pocket::kStyle)},
      {"{{script}}", std::string(pocket::kScript)},
      {"{{data}}", std::move(data)},
  };
  std::string& out = *html;
  out.clear();
  std::string_view rest = pocket::kPage;
  while (!rest.empty()) {
    size_t at = rest.find("{{");
    const std::pair<std::string_view, std::string>* slot = nullptr;
    while (at != std::string_view::npos) {
      for (const auto& s : slots)
        if (rest.substr(at, s.first.size()) == s.first) slot = &s;
      if (slot) break;
      at = rest.find("{{", at + 2);
    }
    out += rest.substr(0, at);
    if (!slot) break;
    out += slot->second;
    rest.remove_prefix(at + slot->first.size());
  }
  return true;
}

}  // namespace vox::tool
