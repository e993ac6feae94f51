/*
 * Turns values from a Discogs collection export into the catalogue's terms. StripDisambiguation
 * copies the artist text byte by byte and skips each " (digits)" group that ends the text or comes
 * before a comma or a list joiner. TypeOfFormat splits the Format at commas and plus signs, then
 * trims each token and drops any leading count. It passes over container words and looks the
 * remaining token up in kMedia, ignoring case; the first token found there decides. DiscogsMedia
 * hands out that same table, in the order it is searched.
 */
#include "tools/voxtool/discogs.h"

#include <cctype>
#include <vector>

#include "tools/voxtool/text.h"

namespace vox::tool {
namespace {

// Each byte is cast to unsigned char so that bytes above 0x7F, such as UTF-8 lead bytes, never
// reach isspace as negative values.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Lengths must match first, so only whole tokens match: "Cass" never matches "Cassette".
bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Every medium a Discogs Format can name, by its full name and by the short
// form the collection export writes ("Cass", "8-Trk", "Reel"), with the type
// it becomes; 0: a medium that is none of the four, refused. Sizes and speeds
// of records ("12\"", "LP") count as records.
constexpr DiscogsMedium kMedia[] = {
    // records
    {"Vinyl", 'R'}, {"LP", 'R'}, {"12\"", 'R'}, {"11\"", 'R'}, {"10\"", 'R'}, {"9\"", 'R'}, {"8\"", 'R'},
    {"7\"", 'R'}, {"6\"", 'R'}, {"5\"", 'R'}, {"4\"", 'R'}, {"3\"", 'R'}, {"Shellac", 'R'},
    {"Flexi-disc", 'R'}, {"Flexi", 'R'}, {"Lathe Cut", 'R'}, {"Lathe", 'R'}, {"Acetate", 'R'},
    {"Pathé Disc", 'R'}, {"Edison Disc", 'R'}, {"Cylinder", 'R'}, {"Sound Card", 'R'},
    {"Mighty Tiny", 'R'}, {"Tefifon", 'R'},
    // tapes
    {"Cassette", 'T'}, {"Cass", 'T'}, {"Microcassette", 'T'}, {"Minicassette", 'T'},
    {"NT Cassette", 'T'}, {"8-Track Cartridge", 'T'}, {"8-Trk", 'T'}, {"4-Track Cartridge", 'T'},
    {"4-Trk", 'T'}, {"Reel-To-Reel", 'T'}, {"Reel", 'T'}, {"DAT", 'T'}, {"DCC", 'T'}, {"Elcaset", 'T'},
    {"PlayTape", 'T'}, {"RCA Tape Cartridge", 'T'}, {"DC-International", 'T'}, {"Pocket Rocket", 'T'},
    {"Sabamobil", 'T'}, {"Wire Recording", 'T'},
    // compact discs and the like
    {"CD", 'C'}, {"CDr", 'C'}, {"SACD", 'C'}, {"HDCD", 'C'}, {"Blu-spec CD", 'C'}, {"SHM-CD", 'C'},
    {"Minidisc", 'C'}, {"MD", 'C'},
    // video
    {"VHS", 'V'}, {"Super VHS", 'V'}, {"S-VHS", 'V'}, {"Betamax", 'V'}, {"Betacam", 'V'},
    {"Betacam SP", 'V'}, {"U-matic", 'V'}, {"Video8", 'V'}, {"Hi8", 'V'}, {"MiniDV", 'V'},
    {"Video 2000", 'V'}, {"Cartrivision", 'V'}, {"DVD", 'V'}, {"DVD-V", 'V'}, {"DVD-A", 'V'},
    {"DVDr", 'V'}, {"HD DVD", 'V'}, {"HD DVD-R", 'V'}, {"Blu-ray", 'V'}, {"Blu-ray-R", 'V'},
    {"Ultra HD Blu-ray", 'V'}, {"Laserdisc", 'V'}, {"VCD", 'V'}, {"SVCD", 'V'}, {"CDV", 'V'},
    {"CD-Video", 'V'}, {"VHD", 'V'}, {"SelectaVision", 'V'}, {"CED", 'V'}, {"UMD", 'V'}, {"MVD", 'V'},
    {"Film Reel", 'V'},
    // none of the four
    {"File", 0}, {"Floppy Disk", 0}, {"Floppy", 0}, {"Memory Stick", 0}, {"USB Drive", 0},
    {"Hybrid", 0}, {"Playbutton", 0}, {"HitClips", 0}, {"CD-ROM", 0}, {"DVD-ROM", 0},
};

// Containers are passed over, not refused, so in "Box Set, Cass" the token after the container
// decides: T.
constexpr const char* kContainers[] = {"Box Set", "Box", "All Media"};

// "2xLP" -> "LP"; "10\"" stays.
std::string_view DropQuantity(std::string_view t) {
  // Counts the leading digits. In "2xLP", i is 1 and t[1] is 'x', so "LP" is returned. In "10\"",
  // t[2] is '"', so the token stays whole. A bare "3x" becomes empty, and the caller skips it.
  size_t i = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
  if (i > 0 && i < t.size() && (t[i] == 'x' || t[i] == 'X')) return Trim(t.substr(i + 1));
  // Skips the two bytes that the multiplication sign takes in UTF-8.
  if (i > 0 && t.substr(i).starts_with("\xC3\x97")) return Trim(t.substr(i + 2));  // "2×LP"
  return t;
}

}  // namespace

// The whole table, in the same order TypeOfFormat searches it.
std::span<const DiscogsMedium> DiscogsMedia() { return kMedia; }

std::string StripDisambiguation(std::string_view artist) {
  std::string out;
  size_t i = 0;
  while (i < artist.size()) {
    // " (digits)" at the end or before a separator is Discogs' number.
    if (artist[i] == ' ' && i + 2 < artist.size() && artist[i + 1] == '(') {
      size_t j = i + 2;
      while (j < artist.size() && std::isdigit(static_cast<unsigned char>(artist[j]))) ++j;
      if (j > i + 2 && j < artist.size() && artist[j] == ')') {
        std::string_view after = artist.substr(j + 1);
        std::string_view t = Trim(after);
        // "Nena (3), Kim Wilde (2)": after the first ")" comes ", Kim…", so " (3)" is dropped; the
        // last group has nothing after it, so it goes too. A group followed by any other word, as
        // in "X (2) Y", is kept.
        if (after.empty() || after[0] == ',' || (after[0] == ' ' && (t.empty() || t[0] == '&' || t[0] == '/' ||
                                                                     t.starts_with("And ") || t.starts_with("Feat")))) {
          i = j + 1;
          continue;
        }
      }
    }
    out += artist[i++];
  }
  // Trims the result, because the input may have had blanks at either end.
  return std::string(Trim(out));
}

char TypeOfFormat(std::string_view format, std::string* reason) {
  size_t at = 0;
  // The <= lets the last token be read after the final separator. An empty format yields one empty
  // token and ends with the "names no" reason.
  while (at <= format.size()) {
    size_t end = format.find_first_of(",+", at);
    if (end == std::string_view::npos) end = format.size();
    std::string_view token = DropQuantity(Trim(format.substr(at, end - at)));
    // Steps past the separator; when end is the size, at goes one past it and the loop stops.
    at = end + 1;
    // Empty tokens, from ",," or a trailing comma, are passed over.
    if (token.empty()) continue;
    bool container = false;
    for (const char* c : kContainers) container = container || SameWord(token, c);
    if (container) continue;
    // Tokens missing from kMedia, such as "Album" or "RE", fall through to the next token. A
    // listed medium of type 0 refuses at once, even if a later token would name a type.
    for (const DiscogsMedium& m : kMedia) {
      if (!SameWord(token, m.token)) continue;
      // reason is written only on a 0 return and must point to a string.
      if (m.type) return m.type;
      *reason = "format " + QuoteValue(format) + ": " + QuoteValue(token) +
                " is not a record, tape, compact disc or video";
      return 0;
    }
  }
  *reason = "format " + QuoteValue(format) + " names no record, tape, compact disc or video";
  return 0;
}

}  // namespace vox::tool
