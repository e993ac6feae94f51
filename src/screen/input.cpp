// Field input: the input step, entry and menu fields, alert keys, keys.
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "platform/keys.h"
#include "screen/dialogs.h"
#include "screen/facility.h"
#include "screen/internal/facility_impl.h"

namespace vox::screen {

namespace {

// Gives a squared distance for ranking neighbours, in which the row gap is scaled and truncated
// before squaring. Example: rows 2 apart and columns 5 apart give 2*80/25 = 6, so the result is 36
// + 25 = 61.
int Dist(const ItemState& a, const ItemState& b) {
  int d = std::abs(a.row - b.row) * 80 / 25;
  int e = std::abs(a.col - b.col);
  return d * d + e * e;
}

// Tests whether the two column spans share a column, with a zero length counted as one column.
// Example: col 10 len 4 covers 10–13, so it overlaps an item at col 13 but not one at col 14.
bool Overlap(const ItemState& a, const ItemState& b) {
  int al = std::max(1, a.len), bl = std::max(1, b.len);
  return a.col < b.col + bl && b.col < a.col + al;
}

std::string NoNul(std::string s) {
  std::replace(s.begin(), s.end(), '\0', ' ');
  return s;
}

// A value that is all blanks becomes the empty string.
std::string LeftJustified(const std::string& s) {
  size_t lead = s.find_first_not_of(' ');
  return lead == std::string::npos ? std::string() : s.substr(lead);
}

// Largest number a numeric field may hold: its digit positions, and what its
// variable can keep.
long NumberLimit(const Element& e) {
  // Example: a picture width of 5 gives 99999, and an Int16 variable lowers that to 32767. At most
  // 18 digit positions are counted.
  long limit = 1;
  for (int i = 0; i < std::min(e.picture.width, 18); ++i) limit *= 10;
  limit -= 1;
  if (e.var.type == Var::Type::Int16) limit = std::min(limit, 32767L);
  if (e.var.type == Var::Type::Int32) limit = std::min(limit, 2147483647L);
  return limit;
}

}  // namespace

// Sets each item's up, down, left and right index, where -1 means none, for the menu's cursor
// keys. Left and right must come in negative, because a negative index is read as "none yet". Up
// and down may stay -1, which EditMenu treats as leaving the field.
void BuildNeighbours(FieldState& f, bool wrap) {
  auto& it = f.items;
  const int n = static_cast<int>(it.size());
  // Returns the closest other item that passes pred, the first one found on a tie, or -1 when none
  // passes.
  auto nearest = [&](int i, auto pred) {
    int best = -1;
    for (int j = 0; j < n; ++j) {
      if (j == i || !pred(it[j])) continue;
      if (best < 0 || Dist(it[i], it[j]) < Dist(it[i], it[best])) best = j;
    }
    return best;
  };
  for (int i = 0; i < n; ++i) {
    ItemState& c = it[i];
    c.up = nearest(i, [&](const ItemState& o) { return o.row < c.row && Overlap(o, c); });
    c.down = nearest(i, [&](const ItemState& o) { return o.row > c.row && Overlap(o, c); });
    if (wrap) {
      // The top item's up neighbour is the bottom item of its column, and back.
      if (c.up < 0) {
        // With wrap, an item that has nothing overlapping above takes the lowest overlapping item
        // below it, and the reverse for down. Example: in a column at rows 3, 5 and 7, row 3's up
        // is row 7 and row 7's down is row 3.
        for (int j = 0; j < n; ++j)
          if (j != i && it[j].row > c.row && Overlap(it[j], c) &&
              (c.up < 0 || it[j].row > it[c.up].row))
            c.up = j;
      }
      if (c.down < 0) {
        for (int j = 0; j < n; ++j)
          if (j != i && it[j].row < c.row && Overlap(it[j], c) &&
              (c.down < 0 || it[j].row < it[c.down].row))
            c.down = j;
      }
    }
    // Left and right on the same row, wrapping to the other end of the row.
    for (int j = 0; j < n; ++j) {
      // Same-row neighbours are ranked by column alone, not by Dist.
      if (j == i || it[j].row != c.row) continue;
      if (it[j].col < c.col && (c.left < 0 || it[j].col > it[c.left].col)) c.left = j;
      if (it[j].col > c.col && (c.right < 0 || it[j].col < it[c.right].col)) c.right = j;
    }
    // This row wrap applies whatever wrap says. Example: with items at cols 5, 20 and 40, col 5's
    // left is col 40 and col 40's right is col 5.
    if (c.left < 0) {
      for (int j = 0; j < n; ++j)
        if (j != i && it[j].row == c.row && (c.left < 0 || it[j].col > it[c.left].col)) c.left = j;
    }
    if (c.right < 0) {
      for (int j = 0; j < n; ++j)
        if (j != i && it[j].row == c.row && (c.right < 0 || it[j].col < it[c.right].col))
          c.right = j;
    }
    // An item with no overlapping item above or below takes the nearest one in any column. The
    // left and right fallbacks act only for an item alone on its row.
    if (c.up < 0) c.up = nearest(i, [&](const ItemState& o) { return o.row < c.row; });
    if (c.down < 0) c.down = nearest(i, [&](const ItemState& o) { return o.row > c.row; });
    if (c.left < 0) c.left = nearest(i, [&](const ItemState& o) { return o.col < c.col; });
    if (c.right < 0) c.right = nearest(i, [&](const ItemState& o) { return o.col > c.col; });
    // As a last resort, left and right take the nearest item anywhere, so only up and down can end
    // up -1.
    if (c.left < 0) c.left = nearest(i, [](const ItemState&) { return true; });
    if (c.right < 0) c.right = nearest(i, [](const ItemState&) { return true; });
  }
}

// ---- Showing and storing fields ---------------------------------------------

void Facility::Impl::ShowField(ScreenState& s, FieldState& fs) {
  // Also records what it draws in fs.number, fs.shown or fs.shown_item. The editors start from
  // these values, and UpdateVariables stores from them.
  const Element& e = s.desc->elements[fs.elem];
  if (e.field == FieldKind::Entry) {
    if (e.picture.kind == Picture::Kind::Numeric) {
      fs.number = VarNumber(e.var);
      Write(fs.row, fs.col, FormatNumber(fs.number, fs.width), fs.attr);
    } else {
      fs.shown = Fit(NoNul(VarText(e.var)), fs.width);
      Write(fs.row, fs.col, fs.shown, fs.attr);
    }
  } else if (e.field == FieldKind::Menu) {
    // A shown_item of -1 means the field shows the variable's text, and UpdateVariables then
    // leaves that variable alone.
    fs.shown_item = -1;
    if (fs.width > 0) Write(fs.row, fs.col, Fit(NoNul(VarText(e.var)), fs.width), fs.attr);
    for (const ItemState& it : fs.items)
      Write(it.row, it.col, s.desc->elements[it.elem].text, it.attr);
  }
}

// Show elements are redrawn from their variables first, then each field is. Custom fields draw
// themselves, and fields without a variable keep what they show.
void Facility::DisplayFields() {
  Impl& m = *impl_;
  ScreenState* s = m.top();
  if (!s) return;
  for (size_t k = 0; k < s->desc->elements.size(); ++k) {
    const Element& e = s->desc->elements[k];
    if (e.kind == ElementKind::Show && e.var) {
      if (e.picture.kind == Picture::Kind::Numeric)
        m.Write(s->elems[k].row, s->elems[k].col, FormatNumber(VarNumber(e.var), e.picture.width),
                s->elems[k].attr);
      else
        m.Write(s->elems[k].row, s->elems[k].col, Fit(NoNul(VarText(e.var)), e.picture.width),
                s->elems[k].attr);
    }
  }
  for (size_t i = 0; i < s->fields.size(); ++i) {
    FieldState& fs = s->fields[i];
    const Element& e = s->desc->elements[fs.elem];
    if (e.custom) {
      e.custom->Display(*this, static_cast<int>(i) + 1);
    } else if (e.var) {
      m.ShowField(*s, fs);
    }
  }
}

// Stores the field state, not the screen cells. This is what carries a value left by an Alert
// completion, which the editors keep in the field but do not store. A menu stores only when an
// item is shown.
void Facility::UpdateVariables() {
  Impl& m = *impl_;
  ScreenState* s = m.top();
  if (!s) return;
  for (size_t i = 0; i < s->fields.size(); ++i) {
    FieldState& fs = s->fields[i];
    const Element& e = s->desc->elements[fs.elem];
    if (e.custom) {
      e.custom->Update(*this, static_cast<int>(i) + 1);
      continue;
    }
    if (!e.var) continue;
    if (e.field == FieldKind::Entry) {
      if (e.picture.kind == Picture::Kind::Numeric) {
        StoreNumber(e.var, fs.number);
      } else {
        StoreText(e.var, e.left_justify ? LeftJustified(fs.shown) : fs.shown);
      }
    } else if (e.field == FieldKind::Menu && fs.shown_item >= 0) {
      StoreText(e.var, s->desc->elements[fs.items[fs.shown_item].elem].text);
    }
  }
}

// ---- Input state -------------------------------------------------------------

int Facility::LastKey() const {
  return impl_->last_key;
}
int Facility::LastField() const {
  return impl_->last_field;
}
int Facility::LastChoice() const {
  return impl_->last_choice;
}
void Facility::SetLastChoice(int choice) {
  impl_->last_choice = choice;
}
void Facility::SetLastKey(int key) {
  impl_->last_key = key;
}

int Facility::FieldCount() const {
  const ScreenState* s = impl_->top();
  return s ? static_cast<int>(s->fields.size()) : 0;
}

int Facility::CurrentField() const {
  const ScreenState* s = impl_->top();
  return s ? s->current : 0;
}

// Moving forward clears the edited mark of each field from the current one up to n - 1, so
// InputStep's backward search skips them. Example: from field 2 to 5, fields 2, 3 and 4 are
// cleared; moving to a lower number clears nothing.
void Facility::SelectField(int n) {
  ScreenState* s = impl_->top();
  if (!s || s->fields.empty()) return;
  n = std::clamp(n, 1, static_cast<int>(s->fields.size()));
  // Fields jumped over count as not edited for a later backward move.
  for (int j = s->current; j < n; ++j) s->fields[j - 1].edited = false;
  s->current = n;
}

void Facility::Alert() {
  impl_->alerts.clear();
}
void Facility::Alert(int key) {
  Alert(key, key);
}
void Facility::Alert(int first, int last) {
  // When 16 ranges are already kept, further ranges are dropped without notice.
  if (impl_->alerts.size() >= 16) return;
  // Reversed bounds are swapped: Alert(9, 3) keeps 3..9.
  impl_->alerts.emplace_back(std::min(first, last), std::max(first, last));
}

bool Facility::IsAlert(int key) const {
  for (auto [a, b] : impl_->alerts)
    if (key >= a && key <= b) return true;
  return false;
}

void Facility::SetHelpFile(std::string name) {
  // The extension is always HLP.
  size_t slash = name.find_last_of('/');
  size_t dot = name.find_last_of('.');
  // Only a dot after the last slash counts as an extension. "VOXMERIL.TXT" becomes "VOXMERIL.HLP",
  // while "a.b/HELP" becomes "a.b/HELP.HLP".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.erase(dot);
  impl_->help_file = name + ".HLP";
}

void Facility::SetDefaultHelp(std::string name) {
  Impl& m = *impl_;
  // The current help follows the new default only if it showed the old default and the newest
  // screen names no help of its own.
  bool was_default = m.current_help == m.default_help;
  m.default_help = std::move(name);
  const ScreenState* s = m.top();
  if (was_default && (!s || !s->desc || s->desc->window.help.empty()))
    m.current_help = m.default_help;
}

const std::string& Facility::CurrentHelp() const {
  return impl_->current_help;
}

bool Facility::InsertMode() const {
  return impl_->insert;
}

void Facility::SetInsertMode(bool on) {
  impl_->insert = on;
  // Called so the cursor shape follows the new mode at once.
  impl_->CursorShape();
}

// ---- Keys ----------------------------------------------------------------------

int Facility::Impl::ReadRawKey(Facility& f) {
  // The model is presented before every read. kNone is read again, and Ctrl-Break shows the stop
  // window and reads again, so callers never get key::kBreak.
  for (;;) {
    f.Present();
    int k = con->ReadKey();
    if (k == key::kNone) continue;
    if (k != key::kBreak) return k;
    StopWindow(f, "Ctrl-Break");
  }
}

int Facility::ReadFieldKey() {
  Impl& m = *impl_;
  for (;;) {
    int k = m.ReadRawKey(*this);
    // Help keys are consumed and not stored as the last key. With no help name, F1 is returned
    // like any other key.
    if ((k == key::kF1 || k == key::kShiftF1) && !m.current_help.empty()) {
      ShowHelp(m.current_help);
      continue;
    }
    m.last_key = k;
    return k;
  }
}

int Facility::WaitKey() {
  return ReadFieldKey();
}

int Facility::PollKey(int timeout_ms) {
  Present();
  return impl_->con->PollKey(timeout_ms);
}

void Facility::CheckBreak() {
  if (impl_->con->BreakPending()) StopWindow(*this, "Ctrl-Break");
}

// ---- The input step --------------------------------------------------------------

void Facility::InputStep() {
  Impl& m = *impl_;
  ScreenState* s = m.top();
  // Counted before the check, so a screen with no fields still reports one unit of work to the
  // step hook.
  m.Step();
  if (!s || s->fields.empty()) return;
  const int count = static_cast<int>(s->fields.size());
  int n = std::clamp(s->current, 1, count);
  for (;;) {
    m.Step();
    FieldState& fs = s->fields[n - 1];
    const Element& e = s->desc->elements[fs.elem];
    // The area is set to the field so that a help window opened while editing is placed by it.
    m.current_help = e.help.empty() ? m.HelpOf(s) : e.help;
    m.area = {fs.row, fs.col, 1, fs.width};
    Completion c = m.EditField(*this, *s, n);
    // Forward and Alert both end the step. Current moves to the next field but stays on the last
    // one, so repeated steps on the last field edit it again.
    if (c != Completion::Backward) {
      m.last_field = n;
      s->current = std::min(n + 1, count);
      return;
    }
    // Backward goes to back_field when it is set, capped at the field count. From field 1 it beeps
    // and edits field 1 again. Otherwise it goes to the nearest earlier field that is marked
    // edited, or to field 1 if none is. Example: field 1 Pass, field 2 edited, Esc on 3 goes to 2.
    int target = 1;
    if (e.back_field > 0) {
      target = std::min(e.back_field, count);
    } else if (n == 1) {
      m.con->Beep();
    } else {
      for (int j = n - 1; j >= 1; --j)
        if (s->fields[j - 1].edited) {
          target = j;
          break;
        }
    }
    n = target;
  }
}

Completion Facility::Impl::EditField(Facility& f, ScreenState& s, int n) {
  FieldState& fs = s.fields[n - 1];
  const Element& e = s.desc->elements[fs.elem];
  // Pass fields complete at once and stay unmarked, so backward moves skip over them.
  if (e.field == FieldKind::Pass) {
    fs.edited = false;
    return Completion::Forward;
  }
  // Marked before editing so a backward move from a later field can land here.
  fs.edited = true;
  switch (e.field) {
    case FieldKind::Pause: {
      int k = f.ReadFieldKey();
      if (f.IsAlert(k)) return Completion::Alert;
      // Esc or Up goes back; any other key that is not an alert goes forward.
      return k == key::kEsc || k == key::kUp ? Completion::Backward : Completion::Forward;
    }
    case FieldKind::Entry:
      return e.picture.kind == Picture::Kind::Numeric ? EditNumber(f, s, n) : EditText(f, s, n);
    case FieldKind::Menu:
      return EditMenu(f, s, n);
    case FieldKind::Point:
    case FieldKind::Text:
      // A Point or Text field without a custom editor completes forward without reading a key.
      return e.custom ? e.custom->Edit(f, n) : Completion::Forward;
    case FieldKind::Pass:
      break;
  }
  return Completion::Forward;
}

// The insert option forces insert mode for the field. The destructor restores the earlier mode
// only in that case, so an Ins toggle made in such a field does not outlast it, while a toggle in
// other fields does. The cursor is always restored.
Facility::Impl::EntryEdit::EntryEdit(Impl& m, const Element& e)
    : m_(m), insert_option_(e.insert_mode), saved_insert_(m.insert), saved_cursor_(m.cursor) {
  if (insert_option_) m_.insert = true;
}

Facility::Impl::EntryEdit::~EntryEdit() {
  if (insert_option_) m_.insert = saved_insert_;
  m_.cursor = saved_cursor_;
  m_.CursorShape();
}

// Entry field with a text picture.
Completion Facility::Impl::EditText(Facility& f, ScreenState& s, int n) {
  FieldState& fs = s.fields[n - 1];
  const Element& e = s.desc->elements[fs.elem];
  const int w = fs.width;
  // The Num Lock option has no effect on a terminal: the keypad's digits arrive
  // as the digits that the terminal sends.
  const EntryEdit edit(*this, e);
  const std::string orig = fs.shown;
  std::string buf = orig;
  int pos = 0;
  // Every edit keeps buf at w characters, which is why insertion first requires a blank last
  // position: nothing typed is pushed off the end.
  auto last_blank = [&] { return w == 0 || buf[w - 1] == ' '; };
  std::optional<Completion> result;
  while (!result) {
    Write(fs.row, fs.col, buf, fs.sel);
    cursor = {fs.row, std::min(platform::kCols, fs.col + pos), InputShape()};
    int k = f.ReadFieldKey();
    if (f.IsAlert(k)) {
      result = Completion::Alert;
      break;
    }
    if (k >= 32 && k <= 255) {
      // Example: with w 5, buf "AB   " and pos 1, inserting 'X' gives "AXB  " and pos 2, and in
      // overwrite mode it gives "AX   ".
      if (pos >= w || (insert && !last_blank())) {
        con->Beep();
      } else {
        if (insert) {
          buf.insert(buf.begin() + pos, static_cast<char>(k));
          buf.resize(w);
        } else {
          buf[pos] = static_cast<char>(k);
        }
        ++pos;
      }
      continue;
    }
    switch (k) {
      case key::kEnter:
      case key::kDown:
        result = Completion::Forward;
        break;
      case key::kEsc:
        // A first Esc undoes the changes; Esc on an unchanged field goes back.
        if (buf != orig) {
          buf = orig;
          pos = 0;
        } else {
          result = Completion::Backward;
        }
        break;
      // Up drops the edits and goes back at once.
      case key::kUp:
        buf = orig;
        result = Completion::Backward;
        break;
      case key::kBackspace:
        if (pos > 0) {
          --pos;
          if (insert) {
            buf.erase(buf.begin() + pos);
            buf.push_back(' ');
          } else {
            buf[pos] = ' ';
          }
        }
        break;
      case key::kDel:
        if (pos >= w) {
          con->Beep();
        } else {
          buf.erase(buf.begin() + pos);
          buf.push_back(' ');
        }
        break;
      case key::kPadStar:
        if (pos >= w || !last_blank()) {
          con->Beep();
        } else {
          buf.insert(buf.begin() + pos, ' ');
          buf.resize(w);
        }
        break;
      case key::kLeft:
        if (pos == 0)
          con->Beep();
        else
          --pos;
        break;
      case key::kRight:
        if (pos >= w)
          con->Beep();
        else
          ++pos;
        break;
      case key::kHome:
        pos = 0;
        break;
      case key::kEnd: {
        size_t last = buf.find_last_not_of(' ');
        // Example: "AB   " with w 5 gives pos 2, and a full field gives pos 4.
        pos = last == std::string::npos ? 0 : std::min(w - 1, static_cast<int>(last) + 1);
        break;
      }
      case key::kTab:
        if (pos >= w)
          con->Beep();
        else
          pos = std::min(w, (pos / 8 + 1) * 8);
        break;
      case key::kShiftTab:
        if (pos == 0)
          con->Beep();
        else
          pos = (pos - 1) / 8 * 8;
        break;
      case key::kIns:
        insert = !insert;
        break;
      case key::kCtrlHome:
        buf.assign(w, ' ');
        pos = 0;
        break;
      case key::kCtrlEnd:
        for (int i = pos; i < w; ++i) buf[i] = ' ';
        break;
      default:
        con->Beep();
        break;
    }
  }
  // Forward stores the value, left-justified if asked; Alert keeps the typed text only in the
  // field; Backward restores the original. Either way the field is redrawn in its own colour.
  if (result == Completion::Forward) {
    std::string value = e.left_justify ? LeftJustified(buf) : buf;
    fs.shown = Fit(value, w);
    if (e.var) StoreText(e.var, value);
  } else if (result == Completion::Alert) {
    fs.shown = buf;  // shown, not stored: update variables may store it
  } else {
    fs.shown = orig;
  }
  Write(fs.row, fs.col, fs.shown, fs.attr);
  return *result;
}

// Entry field with a numeric picture. Digits enter at the right and push the
// digits already typed to the left, so the number always stands right-aligned;
// Backspace takes the last digit off again.
Completion Facility::Impl::EditNumber(Facility& f, ScreenState& s, int n) {
  FieldState& fs = s.fields[n - 1];
  const Element& e = s.desc->elements[fs.elem];
  const int w = fs.width;
  // Num Lock: no effect on a terminal (see the text field).
  const EntryEdit edit(*this, e);
  const long limit = NumberLimit(e);
  const long orig = fs.number;
  long mag = std::labs(orig);
  bool negative = orig < 0;
  bool typed = false;
  std::optional<Completion> result;
  while (!result) {
    Write(fs.row, fs.col, FormatNumber(mag, w), fs.sel);
    // The cursor stays on the rightmost digit position.
    cursor = {fs.row, std::min(platform::kCols, fs.col + std::max(0, w - 1)), InputShape()};
    int k = f.ReadFieldKey();
    if (f.IsAlert(k)) {
      result = Completion::Alert;
      break;
    }
    // The first digit or space replaces the starting number, and a space counts as 0. Example:
    // with limit 999, typing 9 on 99 gives 999, and another 9 beeps.
    if ((k >= '0' && k <= '9') || k == ' ') {
      int d = k == ' ' ? 0 : k - '0';
      if (!typed) {
        mag = 0;
        negative = false;
        typed = true;
      }
      if (mag * 10 + d > limit)
        con->Beep();
      else
        mag = mag * 10 + d;
      continue;
    }
    switch (k) {
      // A sign key sets the sign and completes the field at once.
      case '-':
      case key::kPadMinus:
        negative = true;
        result = Completion::Forward;
        break;
      case '+':
      case key::kPadPlus:
        negative = false;
        result = Completion::Forward;
        break;
      case key::kEnter:
      case key::kDown:
        result = Completion::Forward;
        break;
      case key::kEsc:
        // A changed number is restored, and typed is cleared so the next digit again starts a
        // fresh number. Esc on an unchanged number goes back.
        if (mag != std::labs(orig) || negative != (orig < 0)) {
          mag = std::labs(orig);
          negative = orig < 0;
          typed = false;
        } else {
          result = Completion::Backward;
        }
        break;
      case key::kUp:
        mag = std::labs(orig);
        negative = orig < 0;
        result = Completion::Backward;
        break;
      case key::kBackspace:
        // Drops the last digit: 123 becomes 12.
        mag /= 10;
        typed = true;
        break;
      case key::kCtrlHome:
      case key::kCtrlEnd:
        mag = 0;
        typed = true;
        break;
      case key::kIns:
        insert = !insert;
        break;
      default:
        con->Beep();
        break;
    }
  }
  // The sign is applied only here, so a negative zero ends as 0.
  long value = negative ? -mag : mag;
  if (result == Completion::Forward) {
    fs.number = value;
    if (e.var) StoreNumber(e.var, value);
  } else if (result == Completion::Alert) {
    fs.number = value;
  } else {
    fs.number = orig;
  }
  Write(fs.row, fs.col, FormatNumber(fs.number, w), fs.attr);
  return *result;
}

Completion Facility::Impl::EditMenu(Facility& f, ScreenState& s, int n) {
  FieldState& fs = s.fields[n - 1];
  const Element& e = s.desc->elements[fs.elem];
  // Reset so it stays 0 unless an item is chosen.
  last_choice = 0;
  const int count = static_cast<int>(fs.items.size());
  if (count == 0) return Completion::Forward;
  auto text = [&](int i) -> const std::string& { return s.desc->elements[fs.items[i].elem].text; };
  // Starting item: the item whose text equals the variable's value.
  int cur = 0;
  if (e.var) {
    std::string value = NoNul(VarText(e.var));
    for (int i = 0; i < count; ++i)
      if (Fit(text(i), static_cast<int>(value.size())) == value) {
        cur = i;
        break;
      }
  }
  auto draw_item = [&](int i, bool bar) {
    const ItemState& it = fs.items[i];
    Write(it.row, it.col, text(i), bar ? it.sel : it.attr);
  };
  auto show_value = [&](int item, uint8_t attr) {
    if (fs.width <= 0) return;
    std::string v = item >= 0 ? text(item) : (e.var ? NoNul(VarText(e.var)) : std::string());
    Write(fs.row, fs.col, Fit(v, fs.width), attr);
  };
  std::optional<Completion> result;
  int shown = -1;  // what the field shows when it is left: an item, or the variable
  // An item's own help replaces the field's help while that item is highlighted; the field's help
  // is put back at the end.
  const std::string field_help = current_help;
  while (!result) {
    draw_item(cur, true);
    show_value(cur, fs.sel);
    const std::string& item_help = s.desc->elements[fs.items[cur].elem].help;
    current_help = item_help.empty() ? field_help : item_help;
    int k = f.ReadFieldKey();
    // The bar is taken off before the key is handled, so only the new current item is highlighted
    // on the next pass.
    draw_item(cur, false);
    if (f.IsAlert(k)) {
      result = Completion::Alert;
      shown = cur;
      break;
    }
    const ItemState& it = fs.items[cur];
    auto choose = [&] {
      last_choice = cur + 1;
      if (e.var) StoreText(e.var, text(cur));
      shown = cur;
      result = Completion::Forward;
    };
    switch (k) {
      case key::kUp:
        // Up with no neighbour leaves the field backward without choosing.
        if (it.up >= 0) {
          cur = it.up;
        } else {
          result = Completion::Backward;
        }
        break;
      case key::kDown:
        if (it.down >= 0) {
          cur = it.down;
        } else if (e.wrap) {
          choose();
        } else {
          result = Completion::Forward;
        }
        break;
      case key::kLeft:
        if (it.left >= 0) cur = it.left;
        break;
      case key::kRight:
        if (it.right >= 0) cur = it.right;
        break;
      case key::kHome:
        cur = 0;
        break;
      case key::kEnd:
        cur = count - 1;
        break;
      case key::kTab:
        if (cur + 1 < count) {
          ++cur;
        } else if (e.wrap) {
          cur = 0;
        } else {
          result = Completion::Forward;
        }
        break;
      case key::kShiftTab:
        if (cur > 0) {
          --cur;
        } else if (e.wrap) {
          cur = count - 1;
        } else {
          result = Completion::Backward;
        }
        break;
      case key::kEnter:
        choose();
        break;
      case key::kEsc:
        result = Completion::Backward;
        break;
      // Another printable key moves to the next item after the current one, wrapping round, whose
      // first non-blank, non-NUL character matches case-insensitively. Example: with "Add", "Back"
      // and "Alter" and cur 0, 'a' moves to "Alter".
      default: {
        bool found = false;
        if (k >= 33 && k <= 255) {
          for (int j = 1; j <= count && !found; ++j) {
            int i = (cur + j) % count;
            const std::string& t = text(i);
            // Built with an explicit length of 2 so that the NUL is one of the skipped characters.
            size_t p = t.find_first_not_of(std::string(" \0", 2));
            if (p != std::string::npos &&
                key::Upper(static_cast<unsigned char>(t[p])) == key::Upper(k)) {
              cur = i;
              found = true;
            }
          }
        }
        if (!found) con->Beep();
        break;
      }
    }
  }
  current_help = field_help;
  // This stays -1 unless an item was chosen or an alert key ended the edit, so a backward exit or
  // a non-choosing Down or Tab shows the variable again and UpdateVariables leaves it unchanged.
  fs.shown_item = shown;
  show_value(shown, fs.attr);
  return *result;
}

}  // namespace vox::screen
