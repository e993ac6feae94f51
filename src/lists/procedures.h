// The printed lists and their prompts.
#pragma once

namespace vox {

void PRT_ALL();    // master list
void PRT_REORD();  // reorder list
void GET_GROUP();  // artist list
void GRP_GET();    // artist prompt
void PRT_TYPE();   // type list
void GET_TYPE();   // type prompt

}  // namespace vox
