// A scripted keyboard and an in-memory screen for driving procedures in tests.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/display.h"

namespace vox::test {

// Thrown by FakeConsole::ReadKey when the script has run out, so that a test
// that waits for a key it never gets fails instead of hanging.
struct ScriptEnded {
  int keys_read = 0;
};

class FakeConsole : public platform::Console {
 public:
  FakeConsole() = default;
  FakeConsole(std::initializer_list<int> keys) { Keys(keys); }

  // Appends key codes (keys.h; key::kBreak for Ctrl+Break).
  FakeConsole& Keys(std::initializer_list<int> keys);
  FakeConsole& Key(int key);
  // Appends each byte of 'text' as a character key (code page 437 bytes).
  FakeConsole& Type(std::string_view text);
  // The next call of BreakPending returns true (once per call of this).
  void PressBreakWhileWaiting() { ++pending_breaks_; }

  void Present(const platform::Cells& cells, const platform::Cursor& cursor) override;
  int ReadKey() override;
  bool BreakPending() override;
  // The next scripted key, read like any other; key::kNone when the script
  // has run out.
  int PollKey(int timeout_ms) override;
  void Beep() override { ++beeps_; }

  int beeps() const { return beeps_; }
  void ResetBeeps() { beeps_ = 0; }
  int presents() const { return presents_; }
  int keys_read() const { return keys_read_; }
  size_t remaining() const { return script_.size(); }
  // What was last presented (all blanks in 0x07 before the first Present).
  const platform::Cells& cells() const { return cells_; }
  const platform::Cursor& cursor() const { return cursor_; }
  // The screen as presented at each key read, in order (for checking what the
  // user saw while a key was awaited).
  const std::vector<platform::Cells>& screens_at_reads() const { return at_reads_; }
  void KeepScreensAtReads(bool on) { keep_at_reads_ = on; }

 private:
  std::deque<int> script_;
  platform::Cells cells_{};
  platform::Cursor cursor_;
  std::vector<platform::Cells> at_reads_;
  bool keep_at_reads_ = false;
  int beeps_ = 0, presents_ = 0, keys_read_ = 0, pending_breaks_ = 0;
};

// Readable dumps for golden screens. Dump gives the characters of the region
// (rows row..row+rows-1, columns col..col+cols-1) as UTF-8 through the code
// page 437 table (0x00 shows as a space), one line per row
// prefixed with its row number, then the attributes of the same rows as runs
// "4Fx50" (attribute in hex, times the count).
std::string Dump(const platform::Cells& cells, int row = 1, int col = 1, int rows = 25,
                 int cols = 80);
// Only the characters, one line per row, no prefix, trailing blanks kept.
std::string DumpText(const platform::Cells& cells, int row = 1, int col = 1, int rows = 25,
                     int cols = 80);
// Only the attribute runs, one line per row.
std::string DumpAttrs(const platform::Cells& cells, int row = 1, int col = 1, int rows = 25,
                      int cols = 80);
// The characters of one row segment as UTF-8.
std::string RowText(const platform::Cells& cells, int row, int col = 1, int len = 80);
// The code page 437 bytes of one row segment.
std::string RowBytes(const platform::Cells& cells, int row, int col = 1, int len = 80);
inline uint8_t AttrAt(const platform::Cells& cells, int row, int col) {
  return cells[platform::CellIndex(row, col)].attr;
}
inline uint8_t CharAt(const platform::Cells& cells, int row, int col) {
  return cells[platform::CellIndex(row, col)].ch;
}

}  // namespace vox::test
