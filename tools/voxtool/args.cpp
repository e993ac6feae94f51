// Argument helpers shared by voxtool's subcommands.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "catalogue/files.h"
#include "tools/voxtool/commands.h"

namespace vox::tool {

bool WantsHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) return true;
  return false;
}

bool CatalogueThere(const std::string& dir, const char* subcommand) {
  std::error_code ec;
  for (const store::FileDecl* d : {&catalogue::AlbDecl(), &catalogue::CtlDecl()})
    if (std::filesystem::exists(std::filesystem::path(dir) / d->data_name, ec)) return true;
  std::fprintf(stderr, "voxtool %s: no catalogue in %s\n", subcommand, dir.c_str());
  return false;
}

}  // namespace vox::tool
