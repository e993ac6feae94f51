// voxcheck: checks the recording file and the control file in a folder and,
// with --rebuild, rebuilds the recording file's keys from its records.
// Usage: voxcheck [--rebuild] [folder]   Exit status 0 when sound, 1 otherwise.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/exit.h"
#include "store/buffers.h"
#include "store/file.h"

int main(int argc, char** argv) {
  using namespace vox::store;
  bool rebuild = false;
  std::string dir = ".";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rebuild") == 0)
      rebuild = true;
    else
      dir = argv[i];
  }
  try {
    if (rebuild) {
      vox::AlbBuffer b{};
      DataFile f(AlbDecl(), b.record(), b.NOTES, dir);
      f.RebuildKeys();
      std::printf("keys of %s rebuilt\n", AlbDecl().data_name.c_str());
    }
    int bad = 0;
    for (const FileDecl* d : {&AlbDecl(), &CtlDecl()}) {
      auto problems = CheckIntegrity(*d, dir);
      std::printf("%s: %s\n", d->data_name.c_str(), problems.empty() ? "sound" : "PROBLEMS");
      for (const auto& p : problems) std::printf("  %s\n", p.c_str());
      bad += !problems.empty();
    }
    return bad ? 1 : 0;
  } catch (const vox::ProgramExit& e) {
    return e.status ? e.status : 1;
  }
}
