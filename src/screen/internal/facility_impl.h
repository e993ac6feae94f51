// Internal state of the screen facility, shared by its source files.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "screen/facility.h"

namespace vox::screen {

// Where an element landed and the colours worked out for it when its screen opened.
struct ElemState {
  int row = 1, col = 1;  // absolute first cell
  uint8_t attr = 0x07;
  uint8_t sel = 0x70;
};

struct ItemState {
  int elem = 0;
  int row = 1, col = 1, len = 0;
  uint8_t attr = 0x07, sel = 0x70;
  int up = -1, down = -1, left = -1, right = -1;  // item indexes, -1: none
};

struct FieldState {
  int elem = 0;
  int row = 1, col = 1;
  int width = 0;
  uint8_t attr = 0x07, sel = 0x70;
  std::string shown;             // entry (text picture): what the field shows, width bytes
  long number = 0;               // entry (numeric picture): the number it shows
  std::vector<ItemState> items;  // menu
  int shown_item = -1;           // menu: the item shown at its position, -1: the variable
  bool edited = false;
};

struct ScreenState {
  const ScreenDesc* desc = nullptr;
  std::unique_ptr<ScreenDesc> owned;  // message windows own their description
  Rect win;
  Rect restore;             // cells put back on close
  platform::Cells saved{};  // the screen before this window opened
  platform::Cursor saved_cursor;
  std::vector<ElemState> elems;
  std::vector<FieldState> fields;
  int current = 1;
};

struct Facility::Impl {
  platform::Console* con = nullptr;
  platform::Cells cells{};
  platform::Cursor cursor;
  std::vector<std::unique_ptr<ScreenState>> stack;
  Rect area{1, 1, 25, 80};
  std::optional<uint8_t> override_attr;

  int last_key = 0, last_field = 0, last_choice = 0;
  std::vector<std::pair<int, int>> alerts;
  bool insert = false;
  std::string current_help, default_help, help_file = "VOXMERIL.HLP";

  std::function<void()> step_hook;
  void Step() {
    if (step_hook) step_hook();
  }

  ScreenState* top() { return stack.empty() ? nullptr : stack.back().get(); }
  const ScreenState* top() const { return stack.empty() ? nullptr : stack.back().get(); }
  // Field n (from 1) of the current screen; null when there is none.
  const FieldState* FieldAt(int n) const {
    const ScreenState* s = top();
    return s && n >= 1 && n <= static_cast<int>(s->fields.size()) ? &s->fields[n - 1] : nullptr;
  }
  // The help name of a screen: its window's, else the default.
  const std::string& HelpOf(const ScreenState* s) const {
    return s && s->desc && !s->desc->window.help.empty() ? s->desc->window.help : default_help;
  }

  uint8_t Col(uint8_t a) const { return override_attr ? *override_attr : a; }
  uint8_t Sel(uint8_t s) const { return override_attr ? Reverse(*override_attr) : s; }

  void Put(int row, int col, uint8_t ch, uint8_t attr) {
    if (row < 1 || row > platform::kRows || col < 1 || col > platform::kCols) return;
    cells[platform::CellIndex(row, col)] = {ch, attr};
  }
  void PutAttrRaw(int row, int col, uint8_t attr) {
    if (row < 1 || row > platform::kRows || col < 1 || col > platform::kCols) return;
    cells[platform::CellIndex(row, col)].attr = attr;
  }
  void Write(int row, int col, std::string_view bytes, uint8_t attr) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      auto b = static_cast<uint8_t>(bytes[i]);
      if (b != 0) Put(row, col + static_cast<int>(i), b, attr);
    }
  }
  void Fill(int row, int col, int rows, int cols, uint8_t ch, uint8_t attr) {
    for (int r = row; r < row + rows; ++r)
      for (int c = col; c < col + cols; ++c) Put(r, c, ch, attr);
  }
  void Frame(int row, int col, int rows, int cols, uint8_t attr, bool dbl = true);
  // Field editors (input.cpp) and the help window (help.cpp).
  Completion EditField(Facility& f, ScreenState& s, int n);
  Completion EditText(Facility& f, ScreenState& s, int n);
  Completion EditNumber(Facility& f, ScreenState& s, int n);
  Completion EditMenu(Facility& f, ScreenState& s, int n);
  void ShowField(ScreenState& s, FieldState& fs);
  int ReadRawKey(Facility& f);  // presents, reads; Ctrl+Break shows the stop window

  // The cursor's shape while input runs: a block in insert mode, else an underline.
  platform::CursorShape InputShape() const {
    return insert ? platform::CursorShape::Block : platform::CursorShape::Underline;
  }
  void CursorShape() {
    if (cursor.shape != platform::CursorShape::Hidden) cursor.shape = InputShape();
  }

  // For the time an entry field is edited (input.cpp): a field with the insert
  // option starts in insert mode; that mode and the cursor are put back at the end.
  class EntryEdit {
   public:
    EntryEdit(Impl& m, const Element& e);
    ~EntryEdit();
    EntryEdit(const EntryEdit&) = delete;
    EntryEdit& operator=(const EntryEdit&) = delete;

   private:
    Impl& m_;
    const bool insert_option_;
    const bool saved_insert_;
    const platform::Cursor saved_cursor_;
  };
};

// Works out the neighbours of a menu field's items.
void BuildNeighbours(FieldState& f, bool wrap);

// Placement of a window of h rows and w columns relative to an area.
std::pair<int, int> PlaceWindow(int h, int w, const Rect& area);

// Number shown through a numeric picture of 'width' positions: right-aligned,
// blanks to the left, no sign; a number too wide shows as asterisks.
std::string FormatNumber(long value, int width);
// Text padded with blanks or cut to 'width'.
std::string Fit(std::string_view text, int width);

std::string VarText(const Var& v);
long VarNumber(const Var& v);
void StoreText(const Var& v, std::string_view text);
void StoreNumber(const Var& v, long n);

}  // namespace vox::screen
