// The boxes that stop the work to ask or tell the user something: the stop
// window, the device-error box and the framed message window. Built on the
// facility's public interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "screen/facility.h"

namespace vox::screen {

// The stop window with 'message' in apostrophes ("NO REASON GIVEN" when empty).
// Esc, Ctrl+Esc, Ctrl+Q throw vox::ProgramExit; Enter, Ctrl+Enter return.
void Stop(Facility& f, std::string_view message);
// The stop window with a plain text (used for "Ctrl-Break").
void StopWindow(Facility& f, std::string_view text);

// The device-error box's subject.
struct DeviceError {
  bool printer = true;         // false: a disk
  std::string device = "PRN";  // "PRN" is shown as the word Printer
  bool out_of_paper = false;   // printer: "Printer out of paper", else "Printer off-line"
  char drive = 'C';            // disk
  bool writing = true;         // disk: " during write" / " during read"
  std::string disk_reason = "General failure";
  // A line under the box naming what failed and the system's reason, such as
  // "VOXMERIL.PRN: No space left on device" (UTF-8); none when empty.
  std::string detail;
};
enum class DeviceChoice : uint8_t { Retry, Ignore };  // Abort ends the program

// Shows the device-error box; Abort throws vox::ProgramExit.
DeviceChoice DeviceErrorBox(Facility& f, const DeviceError& e);

// A plain framed message window (used for the store's recovery window and the
// fatal error report); closed with CloseScreen.
void MessageWindow(Facility& f, std::string_view title, const std::vector<std::string>& lines,
                   uint8_t attr);

}  // namespace vox::screen
