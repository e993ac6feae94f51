// The recording maintenance procedures: no arguments, no result; they share the
// global buffers and variables.
#pragma once

namespace vox {

void EDAD_ALB();    // recording list
void REC_TYPE();    // recording-type chooser
void ALB_FORM();    // recording form
void MEMO_FIELD();  // notes editor
void FIND();        // Find: any recording by any word

}  // namespace vox
