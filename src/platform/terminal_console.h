// The real terminal as the program's console: raw keyboard input decoded into
// key codes, the cell model mirrored onto the alternate screen, the bell.
// The terminal is put back exactly as it was found on every way out: the
// destructor, Restore(), exit(), and the signals that end the program.
#pragma once

#include <deque>
#include <string>

#include "platform/console.h"
#include "platform/key_decoder.h"
#include "platform/terminal_renderer.h"

namespace vox::platform {

class TerminalConsole : public Console {
 public:
  // Takes over the controlling terminal (/dev/tty, else stdin and stdout when
  // both are terminals). Throws std::runtime_error when there is none.
  // Only one may exist at a time.
  TerminalConsole();
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  void Present(const Cells& cells, const Cursor& cursor) override;
  int ReadKey() override;
  bool BreakPending() override;
  void Beep() override;
  int PollKey(int timeout_ms) override;

  // Puts the terminal back as it was found; later calls do nothing.
  void Restore();

  const TerminalTraits& traits() const { return renderer_.traits(); }

 private:
  void Write(const std::string& bytes);
  bool ReadAvailable(int timeout_ms);  // false when the terminal is gone
  void TakeDecodedKeys();
  int NextQueuedKey();  // key::kNone when none is queued
  void CheckSize();
  void RedrawAll();
  bool HandleEvent(int key);  // true when the code was a terminal event

  int fd_ = -1;
  bool own_fd_ = false;
  int esc_delay_ms_ = 50;
  bool too_small_ = false;
  bool restored_ = false;
  TerminalRenderer renderer_;
  KeyDecoder decoder_;
  std::deque<int> keys_;  // decoded, not yet read
  Cells model_{};
  Cursor cursor_{};
  bool have_model_ = false;
  std::string out_;
};

}  // namespace vox::platform
