// Argument helpers shared by voxtool's subcommands.
#include <cstring>

#include "tools/voxtool/commands.h"

namespace vox::tool {

bool WantsHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) return true;
  return false;
}

}  // namespace vox::tool
