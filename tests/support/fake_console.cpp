/*
 * Implements the scripted console: keys queued by Keys, Key and Type are taken front-first by
 * ReadKey and PollKey, and Present keeps the last frame. The dump helpers render a clipped region
 * of a Cells frame as text, as attribute runs, or as both, for golden comparisons. ReadKey can
 * snapshot the presented frame before taking a key.
 */
#include "support/fake_console.h"

#include <algorithm>
#include <cstdio>

#include "platform/cp437.h"
#include "platform/keys.h"

namespace vox::test {

FakeConsole& FakeConsole::Keys(std::initializer_list<int> keys) {
  script_.insert(script_.end(), keys.begin(), keys.end());
  return *this;
}

FakeConsole& FakeConsole::Key(int key) {
  script_.push_back(key);
  return *this;
}

FakeConsole& FakeConsole::Type(std::string_view text) {
  // Going through unsigned char makes bytes 0x80 and above key codes 128 to 255 rather than
  // negative values.
  for (unsigned char c : text) script_.push_back(c);
  return *this;
}

void FakeConsole::Present(const platform::Cells& cells, const platform::Cursor& cursor) {
  cells_ = cells;
  cursor_ = cursor;
  ++presents_;
}

int FakeConsole::ReadKey() {
  // The snapshot comes before the empty check, so the read that throws ScriptEnded still records
  // the screen the program waited on.
  if (keep_at_reads_) at_reads_.push_back(cells_);
  if (script_.empty()) throw ScriptEnded{keys_read_};
  int k = script_.front();
  script_.pop_front();
  ++keys_read_;
  return k;
}

// The timeout is ignored: a poll never waits and simply reads the next scripted key.
int FakeConsole::PollKey(int) {
  if (script_.empty()) return key::kNone;
  return ReadKey();
}

bool FakeConsole::BreakPending() {
  // Each PressBreakWhileWaiting call is used up by exactly one true result.
  if (pending_breaks_ == 0) return false;
  --pending_breaks_;
  return true;
}

namespace {
struct Region {
  int row, col, rows, cols;
};
// Coordinates are 1-based and clamped to the screen; example: row 24 with rows 5 ends at min(25,
// 28) = 25, giving 2 rows, and a region wholly off screen gets a count of 0.
Region Clip(int row, int col, int rows, int cols) {
  int r0 = std::max(1, row), c0 = std::max(1, col);
  int r1 = std::min(platform::kRows, row + rows - 1),
      c1 = std::min(platform::kCols, col + cols - 1);
  return {r0, c0, std::max(0, r1 - r0 + 1), std::max(0, c1 - c0 + 1)};
}
}  // namespace

std::string RowBytes(const platform::Cells& cells, int row, int col, int len) {
  Region r = Clip(row, col, 1, len);
  std::string s;
  // The r.rows test leaves the segment empty when the row lies outside the screen.
  for (int c = r.col; c < r.col + r.cols && r.rows; ++c)
    s += static_cast<char>(cells[platform::CellIndex(row, c)].ch);
  return s;
}

std::string RowText(const platform::Cells& cells, int row, int col, int len) {
  return platform::Cp437ToUtf8(RowBytes(cells, row, col, len));
}

std::string DumpText(const platform::Cells& cells, int row, int col, int rows, int cols) {
  Region r = Clip(row, col, rows, cols);
  std::string out;
  for (int rr = r.row; rr < r.row + r.rows; ++rr) out += RowText(cells, rr, r.col, r.cols) + "\n";
  return out;
}

std::string DumpAttrs(const platform::Cells& cells, int row, int col, int rows, int cols) {
  Region r = Clip(row, col, rows, cols);
  std::string out;
  char buf[16];
  for (int rr = r.row; rr < r.row + r.rows; ++rr) {
    int c = r.col;
    bool first = true;
    while (c < r.col + r.cols) {
      uint8_t a = cells[platform::CellIndex(rr, c)].attr;
      int n = 0;
      while (c < r.col + r.cols && cells[platform::CellIndex(rr, c)].attr == a) ++c, ++n;
      std::snprintf(buf, sizeof buf, "%s%02Xx%d", first ? "" : " ", a, n);
      out += buf;
      first = false;
    }
    out += "\n";
  }
  return out;
}

std::string Dump(const platform::Cells& cells, int row, int col, int rows, int cols) {
  Region r = Clip(row, col, rows, cols);
  std::string out;
  char buf[16];
  for (int rr = r.row; rr < r.row + r.rows; ++rr) {
    std::snprintf(buf, sizeof buf, "%2d|", rr);
    out += buf + RowText(cells, rr, r.col, r.cols) + "|\n";
  }
  // The attributes come from the region already clipped above, so their lines pair one-to-one with
  // the character lines and take the same row numbers.
  std::string attrs = DumpAttrs(cells, r.row, r.col, r.rows, r.cols);
  int rr = r.row;
  size_t start = 0;
  while (start < attrs.size()) {
    size_t end = attrs.find('\n', start);
    std::snprintf(buf, sizeof buf, "%2d:", rr++);
    out += buf + attrs.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return out;
}

}  // namespace vox::test
