// voxtool check and rebuild-keys: the integrity check of both file sets, and
// the rebuild of the recording file's keys from its records.
#include <cstdio>

#include "catalogue/files.h"
#include "catalogue/records.h"
#include "store/file.h"
#include "catalogue/check.h"
#include "tools/voxtool/commands.h"
#include "tools/voxtool/text.h"

namespace vox::tool {

// Exit status is 0 when sound, 1 on damage, and 2 on a usage error or a missing catalogue.
int Check(const std::string& dir, int argc, char** argv) {
  if (WantsHelp(argc, argv)) {
    std::printf("usage: voxtool [-C DIR] check\n"
                "Checks the recording file and the control file, each file of their sets\n"
                "and the control record against the recordings; changes nothing.\n"
                "Exit status 0 when both are sound, 1 when damage was found.\n");
    return 0;
  }
  // argv[0] is the subcommand's name, so any further word is refused.
  if (argc > 1) {
    std::fprintf(stderr, "voxtool check: unexpected argument %s\n", argv[1]);
    return 2;
  }
  // CatalogueThere prints the message itself.
  if (!CatalogueThere(dir, "check")) return 2;
  catalogue::CatalogueCheck c = catalogue::CheckCatalogue(dir);
  // Only the problem texts go through Printable; the heading names are printed as they are.
  auto print = [](const std::string& name, const std::vector<std::string>& problems) {
    std::printf("%s: %s\n", name.c_str(), problems.empty() ? "sound" : "PROBLEMS");
    for (const auto& p : problems) std::printf("  %s\n", Printable(p).c_str());
  };
  print(catalogue::AlbDecl().data_name, c.recordings);
  print(catalogue::CtlDecl().data_name, c.control);
  // The recording-number section is printed only when it has problems, while both file sets always
  // get a line.
  if (!c.numbers.empty()) print("recording numbers", c.numbers);
  for (const auto& n : c.notes) std::printf("note: %s\n", n.c_str());
  if (!c.sound()) std::printf("voxtool repair mends what can be mended and says what it did.\n");
  return c.sound() ? 0 : 1;
}

// Rebuilds without checking first. Once RebuildKeys returns, it prints the message and returns 0.
int RebuildKeys(const std::string& dir, int argc, char** argv) {
  if (WantsHelp(argc, argv)) {
    std::printf("usage: voxtool [-C DIR] rebuild-keys\n"
                "Rebuilds the recording file's key files from its records.\n");
    return 0;
  }
  if (argc > 1) {
    std::fprintf(stderr, "voxtool rebuild-keys: unexpected argument %s\n", argv[1]);
    return 2;
  }
  if (!CatalogueThere(dir, "rebuild-keys")) return 2;
  vox::AlbBuffer b{};
  store::DataFile f(catalogue::AlbDecl(), b.record(), b.NOTES, dir);
  f.RebuildKeys();
  std::printf("keys of %s rebuilt\n", catalogue::AlbDecl().data_name.c_str());
  return 0;
}

}  // namespace vox::tool
