// The artist and type prompts, asked before their lists, and the small prompt
// window they share.
#include "lists/prompts.h"

#include <string>

#include "catalogue/globals.h"
#include "lists/procedures.h"
#include "platform/keys.h"
#include "screen/facility.h"

namespace vox::lists {

using namespace screen;

namespace {
constexpr uint8_t kFill = 0x01;  // blue on black
}  // namespace

ScreenDesc PromptScreen(const char* help) {
  ScreenDesc d;
  d.window.rows = 8;
  d.window.cols = 52;
  d.window.row = 6;
  d.window.col = 16;
  d.window.fill = kFill;
  d.window.help = help;
  d.window.save_whole = true;
  auto& e = d.elements;
  // Shadow right of and below the frame; its two outer corners stay as they were.
  e.push_back(Area(2, 51, 6, 2, 0x08, AreaKind::Shadow));
  e.push_back(Area(8, 3, 1, 50, 0x08, AreaKind::Shadow));
  e.push_back(Area(1, 51, 1, 2, kFill, AreaKind::Transparent));
  e.push_back(Area(8, 1, 1, 2, kFill, AreaKind::Transparent));
  // Double-line frame, rows 6-12, columns 16-65.
  e.push_back(Text(1, 1, "\xC9" + std::string(48, '\xCD') + "\xBB", 0x09));
  e.push_back(Repeated(Text(2, 1, "\xBA" + std::string(48, '\0') + "\xBA", 0x09), 5));
  e.push_back(Text(7, 1, "\xC8" + std::string(48, '\xCD') + "\xBC", 0x09));
  return d;
}

Element PromptStop(int row, int col) {
  Element stop = PassField(row, col);
  stop.attr = kFill;
  return stop;
}

void RunPrompt(const ScreenDesc& desc) {
  Facility& f = SF();
  Facility::Scope scope(f);
  f.OpenScreen(desc);
  f.HideCursor();
  f.DisplayFields();
  for (;;) {
    f.Alert();
    f.Alert(key::kCtrlEnter);
    f.Alert(key::kCtrlEsc);
    f.InputStep();
    if (f.LastKey() == key::kCtrlEsc) return;
    int first = f.LastField();
    int last = first;
    if (f.LastKey() == key::kCtrlEnter) {
      f.UpdateVariables();
      last = 3;
    }
    for (int n = first; n <= last; ++n) {
      if (n == 1 && f.LastKey() == key::kEsc) return;
      if (n == 3) return;
    }
  }
}

}  // namespace vox::lists

namespace vox {

// The artist prompt: the artist name to print, into SELECTED_ARTIST.
namespace {

screen::ScreenDesc ArtistPrompt() {
  using namespace screen;
  ScreenDesc d = lists::PromptScreen("GETGRP_H");
  auto& e = d.elements;
  e.push_back(Text(2, 16, "Enter Artist To Print", 0x01));
  e.push_back(lists::PromptStop(2, 37));
  Element name = EntryField(4, 11, TextPic(30), Var::Txt(SELECTED_ARTIST, 30), 0x1E, 0x31);
  name.left_justify = true;
  e.push_back(name);
  e.push_back(lists::PromptStop(4, 41));
  return d;
}

}  // namespace

void GRP_GET() {
  static const screen::ScreenDesc desc = ArtistPrompt();
  lists::RunPrompt(desc);
}

// The type prompt: a menu of the four type letters, into SELECTED_TYPE.
namespace {

screen::ScreenDesc TypePrompt() {
  using namespace screen;
  ScreenDesc d = lists::PromptScreen("GETTYP_H");
  auto& e = d.elements;
  e.push_back(Text(4, 11, "Enter Type To Print:", 0x01));
  e.push_back(lists::PromptStop(4, 31));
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
  static const screen::ScreenDesc desc = TypePrompt();
  lists::RunPrompt(desc);
}

}  // namespace vox
