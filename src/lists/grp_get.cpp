// The artist prompt: the artist name to print, into SELECTED_ARTIST.
#include "lists/procedures.h"
#include "lists/prompt.h"
#include "catalogue/globals.h"

namespace vox {

namespace {

// Adds the heading and a 30-character entry field, each followed by a pass field, to the shared
// prompt window.
screen::ScreenDesc ArtistPrompt() {
  using namespace screen;
  ScreenDesc d = lists::PromptScreen("GETGRP_H");
  auto& e = d.elements;
  e.push_back(Text(2, 16, "Enter Artist To Print", 0x01));
  e.push_back(lists::PromptStop(2, 37));
  Element name = EntryField(4, 11, TextPic(30), Var::Txt(SELECTED_ARTIST, 30), 0x1E, 0x31);
  // GET_GROUP compares SELECTED_ARTIST byte for byte with GROUP_NAME, so the justification decides
  // which recordings match.
  name.left_justify = true;
  e.push_back(name);
  e.push_back(lists::PromptStop(4, 41));
  return d;
}

}  // namespace

void GRP_GET() {
  // Built once, on the first call.
  static const screen::ScreenDesc desc = ArtistPrompt();
  lists::RunPrompt(desc);
}

}  // namespace vox
