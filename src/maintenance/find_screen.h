// What the Find screen calls, reached through pointers so that a test can stand
// in for the form, and so that printing (a layer beside this one) is handed in
// by the shell at start-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "maintenance/procedures.h"

namespace vox::catalogue {
class FindIndex;
}

namespace vox::maintenance {

// Prints the recordings (record numbers, in this order) under a title.
using PrintFoundFn = void (*)(const std::string& title, const std::vector<int32_t>& records);

struct FindCalls {
  void (*alb_form)() = &ALB_FORM;
  PrintFoundFn print_found = nullptr;  // none: Ctrl+P beeps
};

FindCalls& FindProcCalls();
void ResetFindCalls();  // the form, and no printing

// The index the screen searches, kept from one call to the next and read again
// only when the recording file changed.
catalogue::FindIndex& FindScreenIndex();
void ForgetFindIndex();  // as at program start (tests use it between catalogues)

}  // namespace vox::maintenance
