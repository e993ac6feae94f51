// The program: VOXMERIL on a terminal. No arguments besides --help and
// --version; the catalogue lives in the current folder.
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "platform/exit.h"
#include "platform/terminal_console.h"
#include "screen/facility.h"
#include "shell/procedures.h"
#include "shell/shell.h"
#include "store/hooks.h"

namespace {

constexpr const char* kUsage = "usage: voxmeril [--help | --version]\n";

void PrintHelp() {
  std::fputs(kUsage, stdout);
  std::fputs(
      "\n"
      "VOXMERIL keeps the catalogue of a collection of recordings. Start it in the\n"
      "folder that holds (or is to hold) the catalogue: the files VOXMERIL.DAT,\n"
      "VOXMERIL.MEM, VOXMERIL.K01-K03 and VOX_CTL.DAT are kept there and created\n"
      "when missing. The help file VOXMERIL.HLP is looked up there and along PATH.\n"
      "Printed lists go to VOXMERIL.PRN in that folder, or where VOXMERIL_PRINTER\n"
      "says (a file or device path, or |command such as '|lp -o raw').\n"
      "On a network or FUSE folder whose locks do not keep two stations apart\n"
      "(bindfs forwards a mount's locks as one owner) nothing is written, unless\n"
      "VOXMERIL_TRUST_LOCKS=1 says that this station is the only one on the mount.\n"
      "\n"
      "Keys a terminal may not send: Ctrl+J for Ctrl+Enter, Ctrl+X for Ctrl+Esc,\n"
      "Ctrl+C for Ctrl+Break, Ctrl+K then a digit for F1 ... F10 (0 is F10).\n"
      "\n"
      "  --help     show this text and exit\n"
      "  --version  show the version and exit\n",
      stdout);
}

// Repeats a fatal file error's report on the restored terminal, so that it
// stays readable after the program's screen is gone.
void RepeatFatalReport() {
  const auto& report = vox::shell::LastFatalReport();
  if (report.empty()) return;
  for (const auto& line : report) std::fprintf(stderr, "voxmeril: %s\n", line.c_str());
  std::fputs("voxmeril: the report was also appended to VOXMERIL.DMP\n", stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
      PrintHelp();
      return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
      std::puts("VOXMERIL Version 3.0sw");
      return 0;
    }
    std::fprintf(stderr, "voxmeril: unknown argument '%s'\n", argv[1]);
    std::fputs(kUsage, stderr);
    return 2;
  }

  int status = 0;
  const vox::store::Hooks plain_hooks = vox::store::GetHooks();
  try {
    // The console takes over the terminal and gives it back when destroyed,
    // whichever way this block is left; signals are handled inside it.
    vox::platform::TerminalConsole console;
    vox::screen::Facility facility(&console);
    // Until this block is left the store reports through the screen; after it,
    // through its plain defaults again.
    struct Wiring {
      explicit Wiring(vox::screen::Facility* f) {
        vox::screen::SetFacility(f);
        vox::shell::InstallStoreHooks();
      }
      ~Wiring() { vox::screen::SetFacility(nullptr); }
    } wiring(&facility);
    struct HookReset {
      const vox::store::Hooks& saved;
      ~HookReset() { vox::store::GetHooks() = saved; }
    } hook_reset{plain_hooks};
    vox::VOXMERIL();
  } catch (const vox::ProgramExit& e) {
    status = e.status;
  } catch (const std::exception& e) {
    // The console is gone by now, so the terminal is already restored.
    std::fprintf(stderr, "voxmeril: %s\n", e.what());
    status = 1;
  } catch (...) {
    std::fputs("voxmeril: unexpected failure\n", stderr);
    status = 1;
  }
  RepeatFatalReport();
  return status;
}
