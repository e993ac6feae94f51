// Start-up: prepares the screen, names the help file, makes sure both data
// files exist and are open, sets the lock wait limit and starts the chain.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/control.h"
#include "catalogue/files.h"
#include "platform/display.h"
#include "lists/report.h"
#include "maintenance/find_screen.h"
#include "screen/dialogs.h"
#include "screen/facility.h"
#include "shell/procedures.h"
#include "shell/shell.h"
#include "store/file.h"
#include "store/hooks.h"

namespace vox {
namespace shell {
namespace {

std::vector<std::string>& FatalReport() {
  static std::vector<std::string> report;
  return report;
}

// Open; a file that is not there is created, closed and opened again. Only
// "FILE NOT FOUND" is acted on: any other failure surfaces at the first
// operation on the file, which stops the program with the error report.
void OpenOrCreate(store::DataFile& file) {
  file.Open();
  if (store::ErrorCode() == store::kFileNotFound) {
    file.Create();
    file.Close();
    file.Open();
  }
}

// The line that says the station waits for another one: row 25, shown once
// the wait has lasted a second and kept while it lasts; what it covered comes
// back when the wait is over.
struct WaitingLine {
  bool shown = false;
  std::array<platform::Cell, platform::kCols> under{};
};

WaitingLine& Waiting() {
  static WaitingLine line;
  return line;
}

constexpr std::string_view kWaitingText =
    "Waiting for another station to finish with the catalogue - Ctrl+Break stops";
constexpr int kWaitingRow = 25;
constexpr uint8_t kWaitingAttr = 0x4F;  // white on red

void ShowWaiting() {
  WaitingLine& w = Waiting();
  if (w.shown) return;
  auto& f = screen::SF();
  const int start = 1 + (platform::kCols - int(kWaitingText.size())) / 2;
  for (int col = 1; col <= platform::kCols; ++col) {
    platform::Cell& cell = f.At(kWaitingRow, col);
    w.under[size_t(col - 1)] = cell;
    const int i = col - start;
    cell = {uint8_t(i >= 0 && i < int(kWaitingText.size()) ? kWaitingText[size_t(i)] : ' '), kWaitingAttr};
  }
  w.shown = true;
  f.Present();
}

void HideWaiting() {
  WaitingLine& w = Waiting();
  if (!w.shown) return;
  auto& f = screen::SF();
  for (int col = 1; col <= platform::kCols; ++col) f.At(kWaitingRow, col) = w.under[size_t(col - 1)];
  w.shown = false;
  f.Present();
}

}  // namespace

const std::vector<std::string>& LastFatalReport() { return FatalReport(); }

void InstallStoreHooks() {
  auto& hooks = store::GetHooks();
  hooks.fatal = [](const std::vector<std::string>& report) {
    FatalReport() = report;
    auto& f = screen::SF();
    std::vector<std::string> lines = report;
    lines.push_back("");
    lines.push_back("Press any key to end the program");
    screen::MessageWindow(f, "Program Error", lines, 0x4F);
    f.HideCursor();
    f.WaitKey();  // the store then ends the program
  };
  hooks.waiting = [] {
    ShowWaiting();
    screen::SF().CheckBreak();
  };
  hooks.waited = [] { HideWaiting(); };
  hooks.notice = [](const std::string& title, const std::vector<std::string>& text) {
    auto& f = screen::SF();
    std::vector<std::string> lines = text;
    lines.push_back("");
    lines.push_back("Press any key to go on");
    screen::MessageWindow(f, title, lines, 0x4F);
    f.HideCursor();
    f.WaitKey();
    f.CloseScreen();
    f.Present();
  };
  hooks.recovery = [](bool active, const std::string& file_name) {
    static int window_depth = 0;  // the depth with the recovery window open; 0: none
    auto& f = screen::SF();
    if (active) {
      screen::MessageWindow(f, "Recovery In Process", {"Recovering file " + file_name}, 0x4F);
      window_depth = f.ScreenDepth();
      f.Present();  // no key is read while the keys are rebuilt
    } else if (window_depth != 0 && f.ScreenDepth() == window_depth) {
      f.CloseScreen();
      window_depth = 0;
      f.Present();
    }
  };
}

}  // namespace shell

void VOXMERIL() {
  auto& f = screen::SF();

  // Light grey on black over the whole screen; that area becomes the current
  // area, relative to which the main menu is placed.
  f.ColourOverride(7, 0);
  f.Blank(1, 1, 25, 80);
  f.ColourOverrideOff();

  f.SetHelpFile(shell::kHelpFile);

  shell::OpenOrCreate(catalogue::AlbFile());
  shell::OpenOrCreate(catalogue::CtlFile());
  // The control file always holds its record 1 (0 in a new catalogue, else the
  // highest recording number stored), so numbers carry on between runs.
  catalogue::EnsureControlRecord();

  store::SetLockWaitLimit(shell::kLockWaitSeconds);

  // Find prints what it found through the lists, a layer beside its own.
  maintenance::FindProcCalls().print_found = &lists::PrintFound;

  INTRO();

  // The chain's windows are closed: the blank screen of the start is back.
  f.HideCursor();
}

}  // namespace vox
