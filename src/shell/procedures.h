// Start-up, the title screen and the main menu.
#pragma once

namespace vox {

void VOXMERIL();   // start-up: prepares screen and files, calls INTRO
void INTRO();      // title screen
void MAIN_MENU();  // main menu

}  // namespace vox
