// voxtool's subcommands. Each takes the catalogue folder (from -C, default ".")
// and its own arguments (argv[0] is the subcommand's name) and returns the exit
// status: 0 all went well, 1 some rows refused or damage found, 2 usage error
// or fatal failure. Messages go to stderr.
#pragma once

#include <string>

namespace vox::tool {

struct Command {
  const char* name;
  const char* summary;  // one line for `voxtool --help`
  int (*run)(const std::string& dir, int argc, char** argv);
};

// Every subcommand, in the order `voxtool --help` lists them.
extern const Command kCommands[];
extern const int kCommandCount;

int Check(const std::string& dir, int argc, char** argv);
int RebuildKeys(const std::string& dir, int argc, char** argv);
int Repair(const std::string& dir, int argc, char** argv);
int Pdf(const std::string& dir, int argc, char** argv);

// True when argv holds -h or --help; the subcommand then prints its usage.
bool WantsHelp(int argc, char** argv);

}  // namespace vox::tool
