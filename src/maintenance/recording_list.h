// The procedures the recording list calls, reached through pointers so that a
// test can stand in for the type chooser and the form. They default to
// REC_TYPE and ALB_FORM.
#pragma once

#include <cstddef>

namespace vox::maintenance {

struct ListCalls {
  void (*rec_type)();
  void (*alb_form)();
};

ListCalls& EdadCalls();
void ResetEdadCalls();

// Test seam: caps the entries of the list table (0: no cap), to try a table
// that runs out of memory.
void SetListTableLimit(size_t limit);

// Memory held by the list table of the running or last call of the list.
size_t LastListTableBytes();

}  // namespace vox::maintenance
