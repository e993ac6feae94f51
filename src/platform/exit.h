// Ending the program from deep inside a procedure (stop window, device-error
// Abort, fatal file error): thrown, caught in main, which restores the terminal.
#pragma once

namespace vox {

struct ProgramExit {
  int status = 0;
};

}  // namespace vox
