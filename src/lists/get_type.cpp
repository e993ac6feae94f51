// The type prompt: a menu of the four type letters, into SELECTED_TYPE.
#include "lists/procedures.h"
#include "lists/prompt.h"
#include "catalogue/globals.h"

namespace vox {

namespace {

// Adds the label and a menu field, bracketed by pass fields in the window's colour, to the shared
// prompt window.
screen::ScreenDesc TypePrompt() {
  using namespace screen;
  ScreenDesc d = lists::PromptScreen("GETTYP_H");
  auto& e = d.elements;
  e.push_back(Text(4, 11, "Enter Type To Print:", 0x01));
  e.push_back(lists::PromptStop(4, 31));
  // The chosen letter goes into SELECTED_TYPE's one character, which PRT_TYPE compares with each
  // recording's type.
  e.push_back(MenuField(4, 32, TextPic(1), Var::Txt(SELECTED_TYPE, 1), 0x0A, 0x0C, false));
  e.push_back(MenuItem(4, 35, "R", 0x01, 0x24));
  e.push_back(MenuItem(4, 37, "T", 0x01, 0x24));
  e.push_back(MenuItem(4, 39, "C", 0x01, 0x24));
  e.push_back(MenuItem(4, 41, "V", 0x01, 0x24));
  e.push_back(lists::PromptStop(4, 42));
  return d;
}

}  // namespace

void GET_TYPE() {
  // Built once, on the first call.
  static const screen::ScreenDesc desc = TypePrompt();
  lists::RunPrompt(desc);
}

}  // namespace vox
