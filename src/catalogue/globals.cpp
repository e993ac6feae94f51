/*
 * Defines the globals the procedures share, starting with blank text and zero numbers, and
 * ResetGlobals puts every one back to exactly those starting values.
 */
#include "catalogue/globals.h"

#include <cstring>

namespace vox {

int16_t ACTION = 0;
char MESSAGE[30] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
char SELECTED_TYPE[1] = {' '};
char SELECTED_ARTIST[30] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                            ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                            ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
int16_t PAGE_NUMBER = 0;

void ResetGlobals() {
  ACTION = 0;
  // Each fill covers the whole array by its sizeof, so the text stays blank-padded with no
  // terminating zero, as at start-up.
  std::memset(MESSAGE, ' ', sizeof MESSAGE);
  std::memset(SELECTED_TYPE, ' ', sizeof SELECTED_TYPE);
  std::memset(SELECTED_ARTIST, ' ', sizeof SELECTED_ARTIST);
  PAGE_NUMBER = 0;
}

}  // namespace vox
