// Builders for screen descriptions.
#include "screen/description.h"

#include <utility>

namespace vox::screen {

namespace {

// Every builder starts here: only the kind and the window-relative position are set, so all other
// members keep the defaults of Element (attribute 0x07, zero columns, one repetition).
Element Placed(ElementKind kind, int row, int col) {
  Element e;
  e.kind = kind;
  e.row = row;
  e.col = col;
  return e;
}

// Pass and pause fields use this alone, so they carry no picture, variable or width.
Element FieldOf(FieldKind k, int row, int col) {
  Element e = Placed(ElementKind::Field, row, col);
  e.field = k;
  return e;
}

// An entry or menu field: shows and stores its variable through its picture.
Element ValueField(FieldKind k, int row, int col, Picture pic, Var var, uint8_t attr,
                   std::optional<uint8_t> select_attr) {
  // The width comes from the picture, so EntryField with NumPic(5) covers five cells; an empty
  // select_attr is resolved by the reverse rule when the screen opens.
  Element e = FieldOf(k, row, col);
  e.picture = pic;
  e.cols = pic.width;
  e.var = var;
  e.attr = attr;
  e.select_attr = select_attr;
  return e;
}

// A point or text field: 'rows' by 'cols' cells that the procedure's editor edits.
Element EditorField(FieldKind k, int row, int col, int rows, int cols, uint8_t attr,
                    uint8_t select_attr, CustomField* editor) {
  // The selection colour is always set here, so point and text fields never fall back to the
  // reverse rule; the editor pointer is stored, not owned.
  Element e = FieldOf(k, row, col);
  e.rows = rows;
  e.cols = cols;
  e.attr = attr;
  e.select_attr = select_attr;
  e.custom = editor;
  return e;
}

}  // namespace

Element Area(int row, int col, int rows, int cols, uint8_t attr, AreaKind kind) {
  Element e = Placed(ElementKind::Area, row, col);
  e.rows = rows;
  e.cols = cols;
  e.attr = attr;
  e.area = kind;
  return e;
}

Element Text(int row, int col, std::string bytes, uint8_t attr) {
  Element e = Placed(ElementKind::Text, row, col);
  e.attr = attr;
  // The width is taken before the move, because the moved-from string may be empty afterwards.
  e.cols = static_cast<int>(bytes.size());
  e.text = std::move(bytes);
  return e;
}

Element TextArea(int row, int col, int len, uint8_t attr) {
  Element e = Placed(ElementKind::TextArea, row, col);
  // Only the length is stored; the cells get their text later through Facility::Assign.
  e.cols = len;
  e.attr = attr;
  return e;
}

Element Show(int row, int col, Picture pic, uint8_t attr) {
  Element e = Placed(ElementKind::Show, row, col);
  e.picture = pic;
  e.cols = pic.width;
  e.attr = attr;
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
  return ValueField(FieldKind::Entry, row, col, pic, var, attr, select_attr);
}

Element MenuField(int row, int col, Picture pic, Var var, uint8_t attr,
                  std::optional<uint8_t> select_attr, bool wrap) {
  Element e = ValueField(FieldKind::Menu, row, col, pic, var, attr, select_attr);
  e.wrap = wrap;
  return e;
}

Element MenuItem(int row, int col, std::string text, uint8_t attr,
                 std::optional<uint8_t> select_attr) {
  // Built as text first, so cols equals the byte count and the bytes are kept, then the kind is
  // switched.
  Element e = Text(row, col, std::move(text), attr);
  e.kind = ElementKind::MenuItem;
  e.select_attr = select_attr;
  return e;
}

Element PointField(int row, int col, int rows, int cols, uint8_t attr, uint8_t bar_attr,
                   CustomField* editor) {
  // The bar colour is passed as the selection colour.
  return EditorField(FieldKind::Point, row, col, rows, cols, attr, bar_attr, editor);
}

Element TextField(int row, int col, int rows, int cols, uint8_t attr, uint8_t select_attr,
                  CustomField* editor) {
  Element e = EditorField(FieldKind::Text, row, col, rows, cols, attr, select_attr, editor);
  e.word_wrap = true;
  return e;
}

}  // namespace vox::screen
