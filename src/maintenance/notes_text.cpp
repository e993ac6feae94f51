/*
 * Applies the notes field's keys to a 160-character working copy seen as four 40-column rows, with
 * the cursor as one offset into it. The length never changes: an insertion uses up the first pair
 * of blanks after the cursor, and a deletion pulls text up to such a pair. After most keys, Wrap
 * moves a word that runs into a row's last column to the start of the next row. Start must run
 * before Key, and Esc with changes runs it again on the stored text.
 */
#include "maintenance/notes_text.h"

#include <algorithm>
#include <utility>

#include "platform/keys.h"

namespace vox::maintenance {

namespace {
bool AllBlankFrom(const std::string& t, int from, int to) {  // [from, to)
  for (int i = from; i < to; ++i)
    if (t[i] != ' ') return false;
  return true;
}
}  // namespace

void MemoText::SetText(std::string_view t) {
  work_.assign(kLen, ' ');
  work_.replace(0, std::min<size_t>(t.size(), kLen), t.substr(0, kLen));
}

void MemoText::Start(std::string_view stored) {
  // Shorter input is padded with blanks, so every index below kLen is valid from here on.
  std::string copy(stored.substr(0, kLen));  // 'stored' may be stored_ itself
  copy.resize(kLen, ' ');
  stored_ = std::move(copy);
  work_ = stored_;
  pos_ = 0;
  Wrap();
  // Wrap can move the cursor, so it is put back at the first position.
  pos_ = 0;
  // The baseline is taken after the wrap, so a text changed only by this opening wrap does not
  // count as changed.
  baseline_ = work_;
}

int MemoText::PairAfter(const std::string& t, int from) const {
  for (int q = from; q < kLen; ++q)
    if (t[q] == ' ' && (q == kLen - 1 || t[q + 1] == ' ')) return q;
  return kLen;
}

bool MemoText::InsertBlankAt(std::string& t, int p) const {
  int q = PairAfter(t, p);
  if (q == kLen) return false;
  // Example: t = "AB  C", p = 0 gives q = 2 and then " AB C"; one blank of the pair is used up, so
  // the text after the pair stays where it is.
  for (int i = q; i > p; --i) t[i] = t[i - 1];
  t[p] = ' ';
  return true;
}

void MemoText::CloseUpAt(int p) {
  // The search starts at p + 1, so only text up to the next blank pair moves left. With no pair, q
  // is kLen and the whole rest of the text moves.
  int q = PairAfter(work_, p + 1);
  for (int i = p; i < q - 1; ++i) work_[i] = work_[i + 1];
  work_[q - 1] = ' ';
}

void MemoText::MoveRight(bool& beep) {
  if (pos_ == kLen - 1) beep = true;
  else ++pos_;
}

void MemoText::Type(unsigned char ch, bool insert, bool& beep) {
  if (insert && !InsertBlankAt(work_, pos_)) {
    beep = true;  // no blank pair to absorb the shift: refused
    return;
  }
  work_[pos_] = static_cast<char>(ch);
  MoveRight(beep);
}

void MemoText::Wrap() {
  // Rows are taken in order, so a word pushed into the next row can make that row wrap in turn.
  for (int r = 0; r < kRows - 1; ++r) {
    const int row_start = r * kCols;
    const int next_row = row_start + kCols;
    if (work_[next_row - 1] == ' ') continue;
    int s = next_row - 1;
    while (s > row_start && work_[s - 1] != ' ') --s;
    if (s == row_start) continue;  // the word fills the row: it cannot move
    // Example: a word starting at column 37 gives k = 4, and four blanks inserted at s..s+3 push
    // it to column 1 of the next row.
    const int k = next_row - s;
    // The wrap works on a copy, so running out of room partway leaves the text as it was.
    std::string t = work_;
    bool room = true;
    for (int i = 0; i < k && room; ++i) room = InsertBlankAt(t, s + i);
    if (!room) return;  // no room left: wrapping stops
    work_ = t;
    if (pos_ >= s && pos_ <= next_row) pos_ = std::min(pos_ + k, kLen - 1);
  }
}

MemoText::Result MemoText::Key(int key, bool& insert) {
  Result res;
  bool& beep = res.beep;
  // Row and column are read before the key acts, so every case works from where the cursor
  // started.
  const int r = row();
  const int c = col();
  const int row_start = (r - 1) * kCols;
  bool wrap = true;

  if (key >= 32 && key <= 255) {
    Type(static_cast<unsigned char>(key), insert, beep);
  } else {
    switch (key) {
      case key::kRight:
        MoveRight(beep);
        break;
      case key::kLeft:
        if (pos_ == 0) beep = true;
        else --pos_;
        break;
      case key::kDown:
        if (r < kRows) {
          pos_ += kCols;
        } else if (c == 1) {
          res.outcome = Outcome::Forward;
          return res;
        } else {
          beep = true;
          pos_ = row_start;
        }
        break;
      case key::kUp:
        if (r > 1) {
          pos_ -= kCols;
        } else if (c == 1) {
          res.outcome = Outcome::Backward;
          return res;
        } else {
          beep = true;
          pos_ = row_start;
        }
        break;
      case key::kEnter:
        if (r < kRows) {
          pos_ = row_start + kCols;
        } else if (c == 1) {
          res.outcome = Outcome::Forward;
          return res;
        } else {
          pos_ = row_start;
        }
        break;
      case key::kTab:
        // From column 5 this gives (0 + 1) * 10 - 1 = 9, which is column 10. From column 40 the
        // cursor goes to column 10 of the next row.
        if (c < kCols) pos_ = row_start + (c / 10 + 1) * 10 - 1;
        else if (r < kRows) pos_ = row_start + kCols + 9;
        else beep = true;
        break;
      case key::kShiftTab:
        // From column 15 this gives (14 / 10) * 10 - 1 = 9, which is column 10. From column 10 or
        // less the cursor goes to column 40 of the row above.
        if (c > 10) pos_ = row_start + ((c - 1) / 10) * 10 - 1;
        else if (r > 1) pos_ = row_start - 1;
        else beep = true;
        break;
      case key::kHome: {
        int q = row_start;
        while (q < pos_ && work_[q] == ' ') ++q;
        pos_ = q < pos_ ? q : row_start;
        break;
      }
      case key::kEnd: {
        const int row_end = row_start + kCols;
        // With only blanks up to the row's end the cursor goes to column 40; otherwise it goes
        // just past the last non-blank, at most to column 40.
        if (AllBlankFrom(work_, pos_, row_end)) {
          pos_ = row_end - 1;
        } else {
          int last = row_end - 1;
          while (work_[last] == ' ') --last;
          pos_ = std::min(last + 1, row_end - 1);
        }
        break;
      }
      case key::kCtrlHome:
        pos_ = row_start;
        break;
      case key::kCtrlEnd:
        for (int i = pos_; i < row_start + kCols; ++i) work_[i] = ' ';
        break;
      case key::kCtrlRight: {
        int q = pos_ + 1;
        while (q < kLen && !(work_[q] != ' ' && (q % kCols == 0 || work_[q - 1] == ' '))) ++q;
        if (q < kLen) pos_ = q;
        else beep = true;
        break;
      }
      case key::kCtrlLeft: {
        int q = pos_ - 1;
        while (q >= 0 && !(work_[q] != ' ' && (q % kCols == kCols - 1 || work_[q + 1] == ' '))) --q;
        if (q >= 0) pos_ = q;
        else beep = true;
        break;
      }
      case key::kBackspace:
        if (pos_ == 0) {
          beep = true;
        } else {
          --pos_;
          work_[pos_] = ' ';
          if (insert) CloseUpAt(pos_);
        }
        break;
      case key::kDel:
        wrap = false;
        if (AllBlankFrom(work_, pos_, kLen)) beep = true;
        else CloseUpAt(pos_);
        break;
      case key::kPadStar:
        if (AllBlankFrom(work_, pos_, kLen) || !InsertBlankAt(work_, pos_)) beep = true;
        break;
      case key::kIns:
        insert = !insert;
        break;
      case key::kShiftPadPlus:
        // On row 1 there is no row above, so a blank is typed.
        Type(r > 1 ? static_cast<unsigned char>(work_[pos_ - kCols]) : ' ', insert, beep);
        break;
      case key::kCtrlBackslash: {
        unsigned char ch = static_cast<unsigned char>(work_[pos_]);
        // XOR with 0x20 swaps the letter's case, and it goes through Type, so insert mode applies.
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) Type(ch ^ 0x20, insert, beep);
        else MoveRight(beep);
        break;
      }
      case key::kEsc:
        // A second Esc, with no changes left, leaves the field backward.
        if (changed()) {
          Start(stored_);  // drop every change and begin again
          return res;
        }
        res.outcome = Outcome::Backward;
        return res;
      default:  // PgUp, PgDn, Ctrl+PgUp, Ctrl+PgDn (the text fits the window) and the rest
        beep = true;
        break;
    }
  }
  if (wrap) Wrap();
  return res;
}

}  // namespace vox::maintenance
