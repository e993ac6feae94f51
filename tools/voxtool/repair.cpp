// voxtool repair: salvages a damaged catalogue and says what it did.
#include <cstdio>
#include <vector>

#include "catalogue/files.h"
#include "catalogue/records.h"
#include "platform/env.h"
#include "store/file.h"
#include "catalogue/check.h"
#include "tools/voxtool/commands.h"
#include "tools/voxtool/text.h"

namespace vox::tool {

// Repairs the recording file and then the control file, then the numbers through RepairNumbers,
// then checks the whole catalogue again. It returns 0 when that check is sound, 1 when problems
// remain, and 2 on a stray argument or when CatalogueThere refuses.
int Repair(const std::string& dir, int argc, char** argv) {
  if (WantsHelp(argc, argv)) {
    std::printf(
        "usage: voxtool [-C DIR] repair\n"
        "Salvages a damaged recording file and control file: replays what the\n"
        "journal holds soundly, gives up what the files no longer hold (saying\n"
        "what), makes the free list, counts and keys from the records, and raises\n"
        "the control record to the highest recording number stored. Stations\n"
        "must not be working on the catalogue meanwhile. Then checks again.\n"
        "Exit status 0 when the catalogue is sound afterwards, 1 when damage is\n"
        "left, 2 when the repair could not run.\n");
    return 0;
  }
  if (argc > 1) {
    std::fprintf(stderr, "voxtool repair: unexpected argument %s\n", argv[1]);
    return 2;
  }
  if (!CatalogueThere(dir, "repair")) return 2;
  vox::AlbBuffer b{};
  vox::CtlBuffer c{};
  // The buffers b and c give each DataFile its record storage; only the recording file gets a
  // notes area (b.NOTES), while the control file passes nullptr.
  store::DataFile alb(catalogue::AlbDecl(), b.record(), b.NOTES, dir);
  store::DataFile ctl(catalogue::CtlDecl(), c.record(), nullptr, dir);
  for (store::DataFile* f : {&alb, &ctl}) {
    // A missing file is reported and skipped rather than repaired or created here.
    if (!platform::DefaultEnv()->Exists(dir + "/" + f->decl().data_name)) {
      std::printf("%s: missing; the program creates it at its next start\n",
                  f->decl().data_name.c_str());
      continue;
    }
    std::vector<std::string> did = f->Repair();
    std::printf("%s:\n", f->decl().data_name.c_str());
    for (const auto& d : did) std::printf("  %s\n", Printable(d).c_str());
    // An empty list from Repair still prints a line, so every present file shows a result under
    // its name.
    if (did.empty()) std::printf("  nothing needed\n");
  }
  // RepairNumbers runs only after both files are repaired, and its lines print indented with no
  // heading of their own.
  for (const auto& d : catalogue::RepairNumbers(dir)) std::printf("  %s\n", Printable(d).c_str());
  catalogue::CatalogueCheck after = catalogue::CheckCatalogue(dir);
  if (after.sound()) {
    std::printf("the catalogue is sound now\n");
    return 0;
  }
  std::printf("still damaged:\n");
  // Remaining problems print from the three lists in a fixed order: recordings, control, then
  // numbers.
  for (const auto* list : {&after.recordings, &after.control, &after.numbers})
    for (const auto& p : *list) std::printf("  %s\n", Printable(p).c_str());
  return 1;
}

}  // namespace vox::tool
