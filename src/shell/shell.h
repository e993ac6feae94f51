// The shell's screens as data, and the wiring of the store's callbacks to the
// screen facility. The procedures themselves are declared in procedures.h.
#pragma once

#include <string>
#include <vector>

#include "screen/description.h"

namespace vox::shell {

// The title screen and the main menu (built once, kept for the whole run).
const screen::ScreenDesc& IntroScreen();
const screen::ScreenDesc& MainMenuScreen();

// The letters of the large title: seven rows of 48 bytes, 0x0E for a note and
// 0x00 (transparent) elsewhere.
std::vector<std::string> TitleRows();

// Points the store's fatal, waiting and recovery callbacks at the screen
// facility (SF()).
void InstallStoreHooks();

// The lines of the last fatal error report shown, so that main can repeat them
// on stderr once the terminal is restored (empty when there was none).
const std::vector<std::string>& LastFatalReport();

// The help file's name and the wait limit start-up sets.
inline constexpr const char* kHelpFile = "VOXMERIL.HLP";
inline constexpr int kLockWaitSeconds = 60;

}  // namespace vox::shell
