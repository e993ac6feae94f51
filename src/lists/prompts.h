// The small prompt window of the artist and type lists: its frame and shadow, its
// stops, and the input loop both prompts run.
#pragma once

#include "screen/description.h"

namespace vox::lists {

// Window (rows 6-13, columns 16-67), double-line frame, shadow; help name given.
screen::ScreenDesc PromptScreen(const char* help);

// A stop of the prompt (a pass field) in the window's colour.
screen::Element PromptStop(int row, int col);

// Runs the prompt's screen (pass field, the input field, pass field) until it is
// left; the screen is closed on return.
void RunPrompt(const screen::ScreenDesc& desc);

}  // namespace vox::lists
