// The editing rules of the notes text field: a 160-character text shown as 4
// rows of 40 columns, edited on a working copy. Pure logic, no screen: the notes
// editor's field feeds it keys and draws what it holds.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace vox::maintenance {

class MemoText {
 public:
  static constexpr int kRows = 4;
  static constexpr int kCols = 40;
  static constexpr int kLen = kRows * kCols;

  enum class Outcome { Stay, Forward, Backward };

  struct Result {
    Outcome outcome = Outcome::Stay;
    bool beep = false;
  };

  // Starts editing 'stored' (160 bytes, blank-padded): word wrap runs once, the
  // cursor goes to row 1, column 1.
  void Start(std::string_view stored);

  // One key of the field (key codes of keys.h). 'insert' is the shared insert
  // mode; Ins toggles it. Esc with changes restarts from the stored text.
  Result Key(int key, bool& insert);

  const std::string& text() const { return work_; }
  int row() const { return pos_ / kCols + 1; }
  int col() const { return pos_ % kCols + 1; }
  bool changed() const { return work_ != baseline_; }

  // Test and tooling access.
  void SetText(std::string_view t);  // no wrap, baseline unchanged
  void SetPos(int row, int col) { pos_ = (row - 1) * kCols + (col - 1); }

 private:
  // Word wrap over the whole text; moves the cursor with a wrapped word.
  void Wrap();
  void Type(unsigned char ch, bool insert, bool& beep);
  bool InsertBlankAt(std::string& t, int p) const;  // false: no room
  void CloseUpAt(int p);  // removes t[p], pulling text up to the next pair of blanks
  int PairAfter(const std::string& t, int from) const;  // first blank of a pair, or kLen
  void MoveRight(bool& beep);

  std::string stored_;
  std::string work_;
  std::string baseline_;  // the working copy as editing started (after its wrap)
  int pos_ = 0;
};

}  // namespace vox::maintenance
