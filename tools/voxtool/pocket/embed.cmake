# Builds the pocket catalogue's page into voxtool: the page, its style and its
# script as string constants, with the SHA-256 digests of the style and the
# script for the page's content security policy.
#   cmake -DSRC=<this folder> -DOUT=<header> -P embed.cmake
file(READ ${SRC}/page.html page)
file(READ ${SRC}/page.css style)
file(READ ${SRC}/page.js script)
string(SHA256 style_sha "${style}")
string(SHA256 script_sha "${script}")
foreach(text page style script)
  string(FIND "${${text}}" ")VOXPOCKET\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${text} holds the literal's closing delimiter")
  endif()
endforeach()
file(WRITE ${OUT}.tmp
"// Made by tools/voxtool/pocket/embed.cmake from the files beside it.
#pragma once
#include <string_view>
namespace vox::tool::pocket {
inline constexpr std::string_view kPage = R\"VOXPOCKET(${page})VOXPOCKET\";
inline constexpr std::string_view kStyle = R\"VOXPOCKET(${style})VOXPOCKET\";
inline constexpr std::string_view kScript = R\"VOXPOCKET(${script})VOXPOCKET\";
inline constexpr std::string_view kStyleSha256 = \"${style_sha}\";
inline constexpr std::string_view kScriptSha256 = \"${script_sha}\";
}  // namespace vox::tool::pocket
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
