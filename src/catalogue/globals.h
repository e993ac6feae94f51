// The program's global variables, shared by the procedures.
#pragma once

#include <cstdint>

namespace vox {

namespace catalogue {
// The form's requests, as ACTION carries them to the recording form.
enum Request : int16_t {
  kNoRequest = 0,  // nothing (left) to write
  kAdd = 1,
  kChange = 2,
  kDelete = 3,
};
}  // namespace catalogue

extern int16_t ACTION;            // the form's request (catalogue::Request); 0 once written
extern char MESSAGE[30];          // the form's message line
extern char SELECTED_TYPE[1];     // "R", "T", "C" or "V"
extern char SELECTED_ARTIST[30];  // the artist to print
extern int16_t PAGE_NUMBER;       // the page being printed

// Text blank and numbers 0, as at program start (tests use it between runs).
void ResetGlobals();

}  // namespace vox
