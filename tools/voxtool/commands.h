// voxtool's subcommands. Each takes the catalogue folder (from -C, default ".")
// and its own arguments (argv[0] is the subcommand's name) and returns the exit
// status: 0 all went well, 1 some rows refused or damage found, 2 usage error
// or fatal failure. Messages go to stderr.
#pragma once

#include <functional>
#include <string>

#include "catalogue/records.h"

namespace vox::platform {
class Env;
}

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
int Export(const std::string& dir, int argc, char** argv);
int Import(const std::string& dir, int argc, char** argv);
int Backup(const std::string& dir, int argc, char** argv);
int Find(const std::string& dir, int argc, char** argv);

// The export of the catalogue in dir as CSV text; false with *error when it
// cannot be read.
bool ExportCsv(const std::string& dir, std::string* csv, std::string* error, platform::Env* env = nullptr);

// The export's header line, and one recording as a row of it (CRLF ended).
void AppendCsvHeader(std::string& out);
void AppendCsvRecord(std::string& out, const AlbBuffer& rec);
// Calls each for every recording of the catalogue in dir, in recording-number
// order; false with *error when the catalogue cannot be opened.
bool ForEachRecording(const std::string& dir, const std::function<void(const AlbBuffer&)>& each,
                      std::string* error, platform::Env* env = nullptr);

// The pocket catalogue of the catalogue in dir: one HTML page that holds every
// recording and searches it offline; false with *error when it cannot be read.
// `date` is the date of the export the page shows.
bool ExportHtml(const std::string& dir, const std::string& date, std::string* html, std::string* error,
                platform::Env* env = nullptr);

// Copies the catalogue in dir into target under both file locks; false with
// *error (and nothing left behind) when it cannot.
bool RunBackup(const std::string& dir, const std::string& target, std::string* error);

// True when argv holds -h or --help; the subcommand then prints its usage.
bool WantsHelp(int argc, char** argv);

// True when dir holds a catalogue (either of its data files); otherwise says
// "voxtool SUBCOMMAND: no catalogue in DIR" on stderr, and the subcommand
// exits with status 2.
bool CatalogueThere(const std::string& dir, const char* subcommand);

}  // namespace vox::tool
