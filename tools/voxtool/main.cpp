// voxtool: the companion command of the catalogue, one subcommand per job.
//   voxtool [-C DIR] SUBCOMMAND [ARGS...]
// -C names the catalogue folder, as in git; the default is the current folder.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/exit.h"
#include "store/hooks.h"
#include "tools/voxtool/commands.h"

namespace vox::tool {

const Command kCommands[] = {
    {"check", "check the catalogue's records, notes and keys; changes nothing", Check},
    {"rebuild-keys", "rebuild the recording file's keys from its records", RebuildKeys},
    {"export", "write every recording as CSV, or as a page that searches them on a phone", Export},
    {"find", "list the recordings that a query finds (words, phrases, field:value)", Find},
    {"import", "add the recordings of a CSV file: our export or a Discogs export", Import},
    {"backup", "copy the catalogue consistently while stations work", Backup},
    {"repair", "salvage a damaged catalogue and say what was done and lost", Repair},
    {"pdf", "turn a saved printer stream into a PDF", Pdf},
};
const int kCommandCount = sizeof(kCommands) / sizeof(kCommands[0]);

namespace {

void Usage(std::FILE* out) {
  std::fprintf(out, "usage: voxtool [-C DIR] SUBCOMMAND [ARGS...]\n\n"
                    "  -C DIR   the catalogue folder (default: the current folder)\n\n"
                    "subcommands:\n");
  for (int i = 0; i < kCommandCount; ++i)
    std::fprintf(out, "  %-14s %s\n", kCommands[i].name, kCommands[i].summary);
  std::fprintf(out, "\n`voxtool SUBCOMMAND --help` tells more.\n");
}

// A wait of a second for another station's lock is said once on stderr, with
// the way out; the store calls this about once a second while it waits.
void InstallWaitingNotice() {
  static bool told = false;
  auto& hooks = vox::store::GetHooks();
  hooks.waiting = [] {
    if (told) return;
    told = true;
    std::fputs("voxtool: waiting for another station to finish with the catalogue (Ctrl+C gives up)\n", stderr);
  };
  hooks.waited = [] { told = false; };
}

}  // namespace
}  // namespace vox::tool

int main(int argc, char** argv) {
  using namespace vox::tool;
  InstallWaitingNotice();
  std::string dir = ".";
  int i = 1;
  while (i < argc && argv[i][0] == '-') {
    if (std::strcmp(argv[i], "-C") == 0 && i + 1 < argc) {
      dir = argv[i + 1];
      i += 2;
    } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      Usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "voxtool: unknown option %s\n", argv[i]);
      Usage(stderr);
      return 2;
    }
  }
  if (i >= argc) {
    Usage(stderr);
    return 2;
  }
  for (int c = 0; c < kCommandCount; ++c) {
    if (std::strcmp(argv[i], kCommands[c].name) != 0) continue;
    try {
      return kCommands[c].run(dir, argc - i, argv + i);
    } catch (const vox::ProgramExit&) {
      return 2;
    }
  }
  std::fprintf(stderr, "voxtool: unknown subcommand %s\n", argv[i]);
  Usage(stderr);
  return 2;
}
