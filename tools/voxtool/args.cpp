// Argument helpers shared by voxtool's subcommands.
#include <cstdio>
#include <cstring>

#include "catalogue/files.h"
#include "platform/env.h"
#include "tools/voxtool/commands.h"

namespace vox::tool {

bool WantsHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) return true;
  return false;
}

bool CatalogueThere(const std::string& dir, const char* subcommand) {
  // Through the Env, which reaches a folder at any path length.
  for (const store::FileDecl* d : {&catalogue::AlbDecl(), &catalogue::CtlDecl()})
    if (platform::DefaultEnv()->Exists(dir + "/" + d->data_name)) return true;
  std::fprintf(stderr, "voxtool %s: no catalogue in %s\n", subcommand, dir.c_str());
  return false;
}

}  // namespace vox::tool
