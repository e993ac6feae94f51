// The screen facility: the screen model, the window stack and drawing.
#include "screen/facility.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/exit.h"
#include "platform/keys.h"
#include "screen/internal/facility_impl.h"

namespace vox::screen {

using platform::CellIndex;
using platform::kCols;
using platform::kRows;

namespace {
// SF() dereferences this without a check, so SetFacility must come before the first SF().
Facility* g_facility = nullptr;

// Cell position of repetition i (from 0) of an element placed at row, col.
std::pair<int, int> RepeatAt(const Element& e, int row, int col, int i) {
  // Repetitions run down first, then across. With down 3, row_step 2 and col_step 10, i = 4 lands
  // 2 rows and 10 columns from the first cell. The clamp keeps the modulo off zero.
  int down = std::max(1, e.repeat.down);
  return {row + (i % down) * e.repeat.row_step, col + (i / down) * e.repeat.col_step};
}

int Repeats(const Element& e) {
  // A repetition count of zero or below still draws the element once.
  return std::max(1, e.repeat.count());
}

// Rows and columns an element covers from its first cell (for the region that
// closing the window restores).
std::pair<int, int> Extent(const Element& e) {
  // The width of texts and menu items comes from their bytes, and shows and fields with a picture
  // are at least as wide as it. Only areas and point or text fields span more than one row. The
  // result is never smaller than 1 by 1.
  int w = e.cols;
  if (e.kind == ElementKind::Text || e.kind == ElementKind::MenuItem)
    w = static_cast<int>(e.text.size());
  if (e.kind == ElementKind::Show || (e.kind == ElementKind::Field && e.picture.width > 0))
    w = std::max(w, e.picture.width);
  const bool tall =
      e.kind == ElementKind::Area ||
      (e.kind == ElementKind::Field && (e.field == FieldKind::Point || e.field == FieldKind::Text));
  int h = tall ? std::max(1, e.rows) : 1;
  return {h, std::max(1, w)};
}

Rect Union(const Rect& a, int row, int col, int rows, int cols) {
  int top = std::min(a.row, row), left = std::min(a.col, col);
  // Bottom and right are one past the last cell, so the sizes come out by plain subtraction.
  int bottom = std::max(a.row + a.rows, row + rows), right = std::max(a.col + a.cols, col + cols);
  return {top, left, bottom - top, right - left};
}

Rect Clip(const Rect& r) {
  int top = std::max(1, r.row), left = std::max(1, r.col);
  // The rectangle is cut to the screen; a rectangle wholly off the screen comes back with zero
  // size, never negative.
  int bottom = std::min(kRows + 1, r.row + r.rows), right = std::min(kCols + 1, r.col + r.cols);
  return {top, left, std::max(0, bottom - top), std::max(0, right - left)};
}

}  // namespace

Facility& SF() {
  return *g_facility;
}
void SetFacility(Facility* f) {
  g_facility = f;
}

std::pair<int, int> PlaceWindow(int h, int w, const Rect& area) {
  // area.row is the row the window opens below. The window starts at R + 1 if h rows fit there. If
  // it fits neither below nor above, it is centred. Otherwise it ends on row R - 1. Example: R 10
  // and h 5 give top 11; R 23 and h 5 give top 18. Columns follow the same rule to the right of
  // the area.
  int R = area.row, W = area.cols;
  int top;
  if (25 - R >= h) {
    top = R + 1;
  } else if (h > R - 1) {
    top = (25 - h) / 2 + 1;
  } else {
    top = R - h;
  }
  int c = std::clamp(area.col, 1, 80);
  int left;
  if (81 - c - W >= w) {
    left = c + W;
  } else if (w > c) {
    left = (80 - w) / 2 + 1;
  } else {
    left = c - w + 1;
  }
  return {top, left};
}

std::string FormatNumber(long value, int width) {
  if (width <= 0) return {};
  // The sign is dropped; negating through unsigned also works for the most negative long. Example:
  // -42 in width 5 gives "   42", and 123456 in width 4 gives "****".
  unsigned long mag =
      value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  std::string digits = std::to_string(mag);
  if (static_cast<int>(digits.size()) > width) return std::string(width, '*');
  return std::string(width - digits.size(), ' ') + digits;
}

std::string Fit(std::string_view text, int width) {
  // The result is exactly width bytes, cut or blank-padded; a negative width gives an empty
  // string.
  std::string s(text.substr(0, std::max(0, width)));
  s.resize(std::max(0, width), ' ');
  return s;
}

// Numeric variables may be fields of a packed record, so they are read and
// written bytewise rather than through a typed pointer.
template <typename T>
T LoadAs(const void* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

template <typename T>
void StoreAs(void* p, T value) {
  std::memcpy(p, &value, sizeof value);
}

std::string VarText(const Var& v) {
  switch (v.type) {
    case Var::Type::Text:
      // Text variables come back with their blank padding; None gives an empty string.
      return std::string(static_cast<const char*>(v.ptr), v.len);
    case Var::Type::Int16:
      return std::to_string(LoadAs<int16_t>(v.ptr));
    case Var::Type::Int32:
      return std::to_string(LoadAs<int32_t>(v.ptr));
    case Var::Type::None:
      break;
  }
  return {};
}

long VarNumber(const Var& v) {
  switch (v.type) {
    case Var::Type::Text:
      // strtol skips leading blanks and stops at the first non-digit, so a blank or non-numeric
      // text reads as 0.
      return std::strtol(std::string(static_cast<const char*>(v.ptr), v.len).c_str(), nullptr, 10);
    case Var::Type::Int16:
      return LoadAs<int16_t>(v.ptr);
    case Var::Type::Int32:
      return LoadAs<int32_t>(v.ptr);
    case Var::Type::None:
      break;
  }
  return 0;
}

void StoreText(const Var& v, std::string_view text) {
  switch (v.type) {
    case Var::Type::Text: {
      std::string s = Fit(text, v.len);
      std::memcpy(v.ptr, s.data(), s.size());
      break;
    }
    case Var::Type::Int16:
    case Var::Type::Int32:
      // Each type hands over only once, text to number or number to text, so this pair of
      // functions does not recurse further.
      StoreNumber(v, std::strtol(std::string(text).c_str(), nullptr, 10));
      break;
    case Var::Type::None:
      break;
  }
}

void StoreNumber(const Var& v, long n) {
  switch (v.type) {
    case Var::Type::Text:
      StoreText(v, std::to_string(n));
      break;
    case Var::Type::Int16:
      // Out-of-range values are clamped rather than wrapped: 40000 is stored as 32767.
      StoreAs(v.ptr, static_cast<int16_t>(std::clamp(n, -32768L, 32767L)));
      break;
    case Var::Type::Int32:
      StoreAs(v.ptr, static_cast<int32_t>(std::clamp(n, -2147483647L - 1, 2147483647L)));
      break;
    case Var::Type::None:
      break;
  }
}

void Facility::Impl::Frame(int row, int col, int rows, int cols, uint8_t attr, bool dbl) {
  const uint8_t h = dbl ? 0xCD : 0xC4, v = dbl ? 0xBA : 0xB3;
  const uint8_t tl = dbl ? 0xC9 : 0xDA, tr = dbl ? 0xBB : 0xBF, bl = dbl ? 0xC8 : 0xC0,
                br = dbl ? 0xBC : 0xD9;
  int bottom = row + rows - 1, right = col + cols - 1;
  for (int c = col + 1; c < right; ++c) {
    Put(row, c, h, attr);
    Put(bottom, c, h, attr);
  }
  for (int r = row + 1; r < bottom; ++r) {
    Put(r, col, v, attr);
    Put(r, right, v, attr);
  }
  // The corners are written last, so they win over the sides where the frame is only one row or
  // one column.
  Put(row, col, tl, attr);
  Put(row, right, tr, attr);
  Put(bottom, col, bl, attr);
  Put(bottom, right, br, attr);
}

Facility::Facility(platform::Console* console) : impl_(std::make_unique<Impl>()) {
  impl_->con = console;
}

Facility::~Facility() = default;

// ---- Screens and windows ---------------------------------------------------

void Facility::OpenScreen(const ScreenDesc& desc) {
  Impl& m = *impl_;
  m.Step();
  auto s = std::make_unique<screen::ScreenState>();
  s->desc = &desc;
  const Window& w = desc.window;
  // A description asking for more than the screen gets the whole screen, and a size of zero gets
  // one cell.
  int h = std::clamp(w.rows, 1, kRows), wd = std::clamp(w.cols, 1, kCols);

  // 1. Place the window.
  Rect rel = m.area;
  // A fixed position becomes a zero-width, one-row area just above it, so PlaceWindow puts the
  // window at exactly that row and column when it fits. A missing coordinate counts as 1. Example:
  // row 5 and column 10 give an area at row 4 and column 10, so top is 5 when h ≤ 21.
  if (w.row || w.col) rel = {w.row.value_or(1) - 1, w.col.value_or(1), 1, 0};
  auto [top, left] = PlaceWindow(h, wd, rel);
  s->win = {top, left, h, wd};

  // 2. Save, then clear the window to its fill colour.
  s->saved = m.cells;
  s->saved_cursor = m.cursor;
  Rect restore = s->win;
  m.Fill(top, left, h, wd, ' ', m.Col(w.fill));

  // 3. Areas.
  for (const Element& e : desc.elements) {
    if (e.kind != ElementKind::Area) continue;
    for (int i = 0; i < Repeats(e); ++i) {
      auto [r0, c0] = RepeatAt(e, top + e.row - 1, left + e.col - 1, i);
      for (int r = r0; r < r0 + e.rows; ++r)
        for (int c = c0; c < c0 + e.cols; ++c) {
          if (r < 1 || r > kRows || c < 1 || c > kCols) continue;
          // The cell under an area is read from the saved copy, so the window's own fill is not
          // seen. A shadow keeps the character and takes the area's colour; a transparent area
          // keeps both.
          const platform::Cell& under = s->saved[CellIndex(r, c)];
          switch (e.area) {
            case AreaKind::Plain:
              m.Put(r, c, ' ', m.Col(e.attr));
              break;
            case AreaKind::Shadow:
              m.Put(r, c, under.ch, m.Col(e.attr));
              break;
            case AreaKind::Transparent:
              m.Put(r, c, under.ch, under.attr);
              break;
          }
        }
    }
  }

  // 4. Colours of the elements.
  s->elems.resize(desc.elements.size());
  for (size_t k = 0; k < desc.elements.size(); ++k) {
    const Element& e = desc.elements[k];
    ElemState& es = s->elems[k];
    es.row = top + e.row - 1;
    es.col = left + e.col - 1;
    uint8_t a = e.attr;
    if (e.colour_from_below && es.row >= 1 && es.row <= kRows && es.col >= 1 && es.col <= kCols)
      a = m.cells[CellIndex(es.row, es.col)].attr;
    es.attr = m.Col(a);
    // The reverse rule works on the uncoloured attribute a, not on the converted one.
    es.sel = m.Sel(e.select_attr ? *e.select_attr : Reverse(a));
    for (int i = 0; i < Repeats(e); ++i) {
      auto [r, c] = RepeatAt(e, es.row, es.col, i);
      auto [eh, ew] = Extent(e);
      restore = Union(restore, r, c, eh, ew);
    }
  }
  // The region that closing restores grows by every repetition's extent and is then clipped;
  // save_whole makes it the whole screen.
  s->restore = w.save_whole ? Rect{1, 1, kRows, kCols} : Clip(restore);

  // 5. Texts, menu items, and the cells of text areas and show elements.
  for (size_t k = 0; k < desc.elements.size(); ++k) {
    const Element& e = desc.elements[k];
    const ElemState& es = s->elems[k];
    for (int i = 0; i < Repeats(e); ++i) {
      auto [r, c] = RepeatAt(e, es.row, es.col, i);
      switch (e.kind) {
        case ElementKind::Text:
        case ElementKind::MenuItem:
          m.Write(r, c, e.text, es.attr);
          break;
        case ElementKind::TextArea:
        case ElementKind::Show:
          // Text areas and show elements get only their colour here; their characters stay blank
          // until Assign writes them.
          for (int j = 0; j < std::max(e.cols, e.picture.width); ++j)
            m.PutAttrRaw(r, c + j, es.attr);
          break;
        default:
          break;
      }
    }
  }

  // 6. Fields and their menus.
  for (size_t k = 0; k < desc.elements.size(); ++k) {
    const Element& e = desc.elements[k];
    const ElemState& es = s->elems[k];
    if (e.kind == ElementKind::Field) {
      FieldState f;
      f.elem = static_cast<int>(k);
      f.row = es.row;
      f.col = es.col;
      f.attr = es.attr;
      f.sel = es.sel;
      // Pass and pause fields have width 0. Point and text fields without a picture use their
      // column count.
      f.width = e.picture.width > 0
                    ? e.picture.width
                    : (e.field == FieldKind::Point || e.field == FieldKind::Text ? e.cols : 0);
      f.shown.assign(f.width, ' ');
      s->fields.push_back(std::move(f));
    } else if (e.kind == ElementKind::MenuItem && !s->fields.empty() &&
               desc.elements[s->fields.back().elem].field == FieldKind::Menu) {
      ItemState it;
      it.elem = static_cast<int>(k);
      it.row = es.row;
      it.col = es.col;
      it.len = static_cast<int>(e.text.size());
      it.attr = es.attr;
      it.sel = es.sel;
      s->fields.back().items.push_back(it);
    }
  }
  for (FieldState& f : s->fields) BuildNeighbours(f, desc.elements[f.elem].wrap);

  // The screen is pushed first, because the calls below work on the top of the stack.
  m.stack.push_back(std::move(s));
  DisplayFields();

  // 7. Help name, current field, last key.
  m.current_help = m.HelpOf(m.top());
  // Field numbers start at 1.
  m.stack.back()->current = 1;
  m.last_key = 0;
}

void Facility::CloseScreen() {
  Impl& m = *impl_;
  if (m.stack.empty()) return;
  // Only the restore region is copied back, so anything drawn later outside it stays on the
  // screen. An empty stack is left alone.
  auto s = std::move(m.stack.back());
  m.stack.pop_back();
  const Rect& r = s->restore;
  for (int row = r.row; row < r.row + r.rows; ++row)
    for (int col = r.col; col < r.col + r.cols; ++col)
      m.cells[CellIndex(row, col)] = s->saved[CellIndex(row, col)];
  m.cursor = s->saved_cursor;
  m.CursorShape();
  m.current_help = m.HelpOf(m.top());  // of the screen below
}

int Facility::ScreenDepth() const {
  return static_cast<int>(impl_->stack.size());
}

const ScreenDesc* Facility::TopScreen() const {
  const ScreenState* s = impl_->top();
  return s ? s->desc : nullptr;
}

Facility::Scope::Scope(Facility& f) : f_(f), depth_(f.ScreenDepth()) {}
// The screens opened since construction are closed, also when an exception unwinds the scope.
Facility::Scope::~Scope() {
  while (f_.ScreenDepth() > depth_) f_.CloseScreen();
}

void Facility::Assign(int element, std::string_view text) {
  Impl& m = *impl_;
  ScreenState* s = m.top();
  // With no screen or an index out of range, nothing happens; elements other than text areas and
  // shows are ignored too.
  if (!s || element < 0 || element >= static_cast<int>(s->desc->elements.size())) return;
  const Element& e = s->desc->elements[element];
  const ElemState& es = s->elems[element];
  if (e.kind == ElementKind::TextArea) {
    m.Write(es.row, es.col, Fit(text, e.cols), es.attr);
  } else if (e.kind == ElementKind::Show) {
    // The text is parsed and reformatted, so "abc" in a five-digit show becomes "    0".
    if (e.picture.kind == Picture::Kind::Numeric)
      m.Write(es.row, es.col,
              FormatNumber(std::strtol(std::string(text).c_str(), nullptr, 10), e.picture.width),
              es.attr);
    else
      m.Write(es.row, es.col, Fit(text, e.picture.width), es.attr);
  }
}

void Facility::Assign(int element, long number) {
  // A number passed here reaches a numeric show without its sign: -7 is shown as 7, since
  // FormatNumber drops the sign.
  Assign(element, std::to_string(number));  // a numeric picture reads the digits back
}

int Facility::RowOf(int field) const {
  const FieldState* fs = impl_->FieldAt(field);
  return fs ? fs->row : 0;
}

int Facility::ColOf(int field) const {
  const FieldState* fs = impl_->FieldAt(field);
  return fs ? fs->col : 0;
}

int Facility::HeightOf(int field) const {
  const FieldState* fs = impl_->FieldAt(field);
  if (!fs) return 0;
  const Element& e = impl_->top()->desc->elements[fs->elem];
  // A field repeated downwards reports its repetition count, even when it also has rows of its
  // own.
  if (e.repeat.down > 1) return e.repeat.down;
  if (e.field == FieldKind::Point || e.field == FieldKind::Text) return std::max(1, e.rows);
  return 1;
}

int Facility::WidthOf(int field) const {
  const FieldState* fs = impl_->FieldAt(field);
  return fs ? fs->width : 0;
}

Rect Facility::WindowRect() const {
  const ScreenState* s = impl_->top();
  return s ? s->win : Rect{};
}

const Element& Facility::FieldElement(int field) const {
  // This static element is returned for an unknown field number, so a reference can always be
  // given.
  static const Element none;
  const FieldState* fs = impl_->FieldAt(field);
  return fs ? impl_->top()->desc->elements[fs->elem] : none;
}

uint8_t Facility::FieldAttr(int field) const {
  const FieldState* fs = impl_->FieldAt(field);
  return fs ? fs->attr : 0x07;
}

uint8_t Facility::FieldSelectAttr(int field) const {
  const FieldState* fs = impl_->FieldAt(field);
  // For an unknown field number, FieldAttr returns 0x07 and this returns 0x70.
  return fs ? fs->sel : 0x70;
}

Rect Facility::CurrentArea() const {
  return impl_->area;
}

void Facility::Scroll(int row, int col, int rows, int cols, int count) {
  Impl& m = *impl_;
  Rect r = Clip({row, col, rows, cols});
  // The area is set to the unclipped rectangle, even when nothing moves.
  m.area = {row, col, rows, cols};
  if (r.rows == 0 || r.cols == 0 || count == 0) return;
  auto blank_row = [&](int rr) {
    for (int c = r.col; c < r.col + r.cols; ++c) {
      platform::Cell& cell = m.cells[CellIndex(rr, c)];
      cell.ch = ' ';
      cell.attr = m.Col(cell.attr);
    }
  };
  auto copy_row = [&](int to, int from) {
    for (int c = r.col; c < r.col + r.cols; ++c)
      m.cells[CellIndex(to, c)] = m.cells[CellIndex(from, c)];
  };
  // A count larger than the height blanks the whole region. A positive count moves rows up and
  // blanks the bottom rows; a negative count moves them down and blanks the top rows.
  int n = std::min(std::abs(count), r.rows);
  if (count > 0) {
    // Rows are copied from the top when moving up and from the bottom when moving down, so each
    // source row is read before it is overwritten.
    for (int rr = r.row; rr < r.row + r.rows - n; ++rr) copy_row(rr, rr + n);
    for (int rr = r.row + r.rows - n; rr < r.row + r.rows; ++rr) blank_row(rr);
  } else {
    for (int rr = r.row + r.rows - 1; rr >= r.row + n; --rr) copy_row(rr, rr - n);
    for (int rr = r.row; rr < r.row + n; ++rr) blank_row(rr);
  }
}

void Facility::Blank(int row, int col, int rows, int cols) {
  Impl& m = *impl_;
  Rect r = Clip({row, col, rows, cols});
  for (int rr = r.row; rr < r.row + r.rows; ++rr)
    for (int c = r.col; c < r.col + r.cols; ++c) {
      platform::Cell& cell = m.cells[CellIndex(rr, c)];
      cell.ch = ' ';
      // Without an override, blanked cells keep their colour.
      if (m.override_attr) cell.attr = *m.override_attr;
    }
  // Unlike Scroll, the area is set to the clipped rectangle.
  m.area = r;
}

void Facility::SetCursor(int row, int col) {
  Impl& m = *impl_;
  m.cursor.row = std::clamp(row, 1, kRows);
  m.cursor.col = std::clamp(col, 1, kCols);
  // Unlike PlaceCursor, the position is clamped and the shape comes from InputShape.
  m.cursor.shape = m.InputShape();
}

void Facility::HideCursor() {
  impl_->cursor.shape = platform::CursorShape::Hidden;
}

void Facility::ColourOverride(int fg, int bg) {
  // Foreground bits 0 to 3 stay in the low nibble, and its bit 4 moves to bit 7, the blink bit, by
  // the factor 8. Background 0 to 7 fills bits 4 to 6. Example: fg 20 and bg 1 give 4 | 0x80 |
  // 0x10 = 0x94.
  impl_->override_attr = static_cast<uint8_t>((fg & 15) | ((fg & 16) * 8) | ((bg & 7) * 16));
}

void Facility::ColourOverrideOff() {
  impl_->override_attr.reset();
}

// ---- Beep, what the dialogs draw with --------------------------------------

void Facility::Beep() {
  // Step runs before the beep; the dialogs beep through console() directly and skip it.
  impl_->Step();
  impl_->con->Beep();
}

void Facility::SetStepHook(std::function<void()> hook) {
  impl_->step_hook = std::move(hook);
}

Facility::Snapshot Facility::Save() const {
  // Only the cells and the cursor are kept; the window stack is not part of a snapshot.
  return {impl_->cells, impl_->cursor};
}

void Facility::Restore(const Snapshot& s) {
  impl_->cells = s.cells;
  impl_->cursor = s.cursor;
}

void Facility::PlaceCursor(const platform::Cursor& c) {
  impl_->cursor = c;
}

void Facility::DrawBox(int row, int col, int rows, int cols, uint8_t attr) {
  // The colour is used as given; unlike PutText and PutAttr, it is not passed through Col.
  impl_->Fill(row, col, rows, cols, ' ', attr);
  impl_->Frame(row, col, rows, cols, attr);
}

void Facility::WriteText(int row, int col, std::string_view bytes, uint8_t attr) {
  impl_->Write(row, col, bytes, attr);
}

void Facility::OpenOverlay(std::unique_ptr<ScreenDesc> desc) {
  Impl& m = *impl_;
  // An overlay does not disturb the input state of the screen under it.
  const int key = m.last_key;
  const std::string help = m.current_help;
  OpenScreen(*desc);
  // Moving the unique_ptr leaves the description where it is, so the pointer OpenScreen stored
  // stays valid while the screen owns it.
  m.stack.back()->owned = std::move(desc);
  m.last_key = key;
  m.current_help = help;
  Present();
}

// ---- Direct drawing --------------------------------------------------------

platform::Cell& Facility::At(int row, int col) {
  // Out-of-range positions are moved to the nearest edge cell, so the reference always lies inside
  // the cells.
  return impl_->cells[CellIndex(std::clamp(row, 1, kRows), std::clamp(col, 1, kCols))];
}

void Facility::PutText(int row, int col, std::string_view bytes, uint8_t attr) {
  impl_->Write(row, col, bytes, impl_->Col(attr));
}

void Facility::PutAttr(int row, int col, int len, uint8_t attr) {
  for (int i = 0; i < len; ++i) impl_->PutAttrRaw(row, col + i, impl_->Col(attr));
}

const platform::Cells& Facility::cells() const {
  return impl_->cells;
}
const platform::Cursor& Facility::cursor() const {
  return impl_->cursor;
}
void Facility::Present() {
  // The console receives the whole model and the cursor on every call.
  impl_->con->Present(impl_->cells, impl_->cursor);
}
platform::Console& Facility::console() {
  return *impl_->con;
}

}  // namespace vox::screen
