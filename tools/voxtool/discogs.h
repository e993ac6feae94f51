// What a Discogs collection export's values mean here: the artist without
// Discogs' disambiguation number, and the recording type its Format names.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vox::tool {

// "Prince (2)" -> "Prince"; in a list of artists each name loses its number
// ("Nena (3), Kim Wilde (2)" -> "Nena, Kim Wilde").
std::string StripDisambiguation(std::string_view artist);

// The recording type (R, T, C or V) of a Discogs Format such as "2xLP, Album,
// RE" or "Box Set, Cass, Comp": the first token that names a medium decides,
// after a quantity prefix ("2x") is dropped and a container ("Box Set", "All
// Media") is passed over; tokens are separated by commas (and "+" between the
// parts of a multi-format release). 0 when no token names one of the four
// types, with *reason saying why.
char TypeOfFormat(std::string_view format, std::string* reason);

// A medium a Format token can name, with its type (0: refused).
struct DiscogsMedium {
  std::string_view token;
  char type;
};
// Every medium TypeOfFormat knows.
std::span<const DiscogsMedium> DiscogsMedia();

}  // namespace vox::tool
