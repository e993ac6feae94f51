// Screens as data: a window and an ordered list of elements. Rows and columns of
// elements are relative to the window's top-left cell (1, 1).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vox::screen {

class CustomField;  // point and text fields supplied by procedures (field.h)

struct Window {
  int rows = 25;
  int cols = 80;
  std::optional<int> row;  // fixed position (absolute), or none: placed by the current area
  std::optional<int> col;
  uint8_t fill = 0x07;
  std::string help;        // help screen name, up to 8 characters; empty: none
  bool save_whole = false;
};

enum class ElementKind : uint8_t { Area, Text, TextArea, Show, MenuItem, Field };
enum class AreaKind : uint8_t { Plain, Shadow, Transparent };
enum class FieldKind : uint8_t { Entry, Menu, Pass, Pause, Point, Text };

// A variable that a field or show element displays and stores into.
struct Var {
  enum class Type : uint8_t { None, Text, Int16, Int32 } type = Type::None;
  void* ptr = nullptr;
  int len = 0;  // Text: bytes (blank-padded, no terminator)

  static Var Txt(char* p, int n) { return {Type::Text, p, n}; }
  static Var I16(void* p) { return {Type::Int16, p, 2}; }  // may be a packed field
  static Var I32(void* p) { return {Type::Int32, p, 4}; }
  explicit operator bool() const { return type != Type::None; }
};

struct Picture {
  enum class Kind : uint8_t { None, Text, Numeric } kind = Kind::None;
  int width = 0;  // characters, or digit positions (no sign, no decimals)
};

struct Repeat {
  int down = 1;
  int across = 1;
  int row_step = 1;
  int col_step = 1;
  int count() const { return down * across; }
};

struct Element {
  ElementKind kind = ElementKind::Text;
  int row = 1;
  int col = 1;
  uint8_t attr = 0x07;
  bool colour_from_below = false;
  std::optional<uint8_t> select_attr;  // none: the reverse of the element's colour
  Repeat repeat;

  // Area: its size and kind. Text area: cols is its length.
  AreaKind area = AreaKind::Plain;
  int rows = 1;
  int cols = 0;

  // Text and menu item: the bytes (code page 437); 0x00 leaves the cell unchanged.
  std::string text;

  // Show and field.
  FieldKind field = FieldKind::Pass;
  Picture picture;
  Var var;
  bool left_justify = false;
  bool num_lock = false;      // no effect on a terminal
  bool insert_mode = false;
  bool wrap = false;          // menu: wrap around at the ends
  bool word_wrap = false;     // text field
  int back_field = 0;         // field number a backward move goes to; 0: none
  std::string help;           // help name of its own; empty: none
  CustomField* custom = nullptr;  // point and text fields: the procedure's editor
};

struct ScreenDesc {
  Window window;
  std::vector<Element> elements;
};

// Builders for the tables of the screens; positions relative to the window.
Element Area(int row, int col, int rows, int cols, uint8_t attr, AreaKind kind = AreaKind::Plain);
Element Text(int row, int col, std::string bytes, uint8_t attr);
Element TextArea(int row, int col, int len, uint8_t attr);
Element Show(int row, int col, Picture pic, uint8_t attr);
Element PassField(int row, int col);
Element PauseField(int row, int col);
Element EntryField(int row, int col, Picture pic, Var var, uint8_t attr,
                   std::optional<uint8_t> select_attr = std::nullopt);
Element MenuField(int row, int col, Picture pic, Var var, uint8_t attr,
                  std::optional<uint8_t> select_attr = std::nullopt, bool wrap = false);
Element MenuItem(int row, int col, std::string text, uint8_t attr,
                 std::optional<uint8_t> select_attr = std::nullopt);
Element PointField(int row, int col, int rows, int cols, uint8_t attr, uint8_t bar_attr,
                   CustomField* editor);
Element TextField(int row, int col, int rows, int cols, uint8_t attr, uint8_t select_attr,
                  CustomField* editor);

// Chainable options on a built element.
inline Element Repeated(Element e, int down, int across = 1, int row_step = 1, int col_step = 1) {
  e.repeat = {down, across, row_step, col_step};
  return e;
}
inline Element FromBelow(Element e) {
  e.colour_from_below = true;
  return e;
}

// The selection colour by the reverse rule: foreground and background exchanged,
// blink kept, intensity dropped.
constexpr uint8_t Reverse(uint8_t a) {
  return static_cast<uint8_t>(((a << 4) & 0x70) | ((a >> 4) & 7) | (a & 0x80));
}

// Picture helpers.
inline Picture TextPic(int n) { return {Picture::Kind::Text, n}; }
inline Picture NumPic(int n) { return {Picture::Kind::Numeric, n}; }

// The text a numeric picture of 'width' digit positions shows for a value
// (defined with the facility), for procedures that draw values themselves.
std::string FormatNumber(long value, int width);

}  // namespace vox::screen
