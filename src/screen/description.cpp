// Builders for screen descriptions.
#include "screen/description.h"

#include <utility>

namespace vox::screen {

Element Area(int row, int col, int rows, int cols, uint8_t attr, AreaKind kind) {
  Element e;
  e.kind = ElementKind::Area;
  e.row = row;
  e.col = col;
  e.rows = rows;
  e.cols = cols;
  e.attr = attr;
  e.area = kind;
  return e;
}

Element Text(int row, int col, std::string bytes, uint8_t attr) {
  Element e;
  e.kind = ElementKind::Text;
  e.row = row;
  e.col = col;
  e.attr = attr;
  e.cols = static_cast<int>(bytes.size());
  e.text = std::move(bytes);
  return e;
}

Element TextArea(int row, int col, int len, uint8_t attr) {
  Element e;
  e.kind = ElementKind::TextArea;
  e.row = row;
  e.col = col;
  e.cols = len;
  e.attr = attr;
  return e;
}

Element Show(int row, int col, Picture pic, uint8_t attr) {
  Element e;
  e.kind = ElementKind::Show;
  e.row = row;
  e.col = col;
  e.picture = pic;
  e.cols = pic.width;
  e.attr = attr;
  return e;
}

static Element FieldOf(FieldKind k, int row, int col) {
  Element e;
  e.kind = ElementKind::Field;
  e.field = k;
  e.row = row;
  e.col = col;
  return e;
}

Element PassField(int row, int col) {
  return FieldOf(FieldKind::Pass, row, col);
}

Element PauseField(int row, int col) {
  return FieldOf(FieldKind::Pause, row, col);
}

Element EntryField(int row, int col, Picture pic, Var var, uint8_t attr,
                   std::optional<uint8_t> select_attr) {
  Element e = FieldOf(FieldKind::Entry, row, col);
  e.picture = pic;
  e.cols = pic.width;
  e.var = var;
  e.attr = attr;
  e.select_attr = select_attr;
  return e;
}

Element MenuField(int row, int col, Picture pic, Var var, uint8_t attr,
                  std::optional<uint8_t> select_attr, bool wrap) {
  Element e = FieldOf(FieldKind::Menu, row, col);
  e.picture = pic;
  e.cols = pic.width;
  e.var = var;
  e.attr = attr;
  e.select_attr = select_attr;
  e.wrap = wrap;
  return e;
}

Element MenuItem(int row, int col, std::string text, uint8_t attr,
                 std::optional<uint8_t> select_attr) {
  Element e;
  e.kind = ElementKind::MenuItem;
  e.row = row;
  e.col = col;
  e.attr = attr;
  e.select_attr = select_attr;
  e.cols = static_cast<int>(text.size());
  e.text = std::move(text);
  return e;
}

Element PointField(int row, int col, int rows, int cols, uint8_t attr, uint8_t bar_attr,
                   CustomField* editor) {
  Element e = FieldOf(FieldKind::Point, row, col);
  e.rows = rows;
  e.cols = cols;
  e.attr = attr;
  e.select_attr = bar_attr;
  e.custom = editor;
  return e;
}

Element TextField(int row, int col, int rows, int cols, uint8_t attr, uint8_t select_attr,
                  CustomField* editor) {
  Element e = FieldOf(FieldKind::Text, row, col);
  e.rows = rows;
  e.cols = cols;
  e.attr = attr;
  e.select_attr = select_attr;
  e.custom = editor;
  e.word_wrap = true;
  return e;
}

}  // namespace vox::screen
