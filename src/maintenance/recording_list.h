// The procedures the recording list calls, reached through pointers so that a
// test can stand in for the type chooser, the form and Find. They default to
// REC_TYPE, ALB_FORM and FIND.
#pragma once

#include <cstddef>

#include "maintenance/procedures.h"

namespace vox::maintenance {

struct ListCalls {
  void (*rec_type)();
  void (*alb_form)();
  void (*find)() = &FIND;  // Ctrl+F: the Find screen
};

ListCalls& EdadCalls();
void ResetEdadCalls();

// Test seam: caps the entries of the list table (0: no cap), to try a table
// that runs out of memory.
void SetListTableLimit(size_t limit);

// Memory held by the list table of the running or last call of the list.
size_t LastListTableBytes();

}  // namespace vox::maintenance
