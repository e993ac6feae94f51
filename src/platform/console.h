// What the screen facility needs from the terminal: keys in, cells out, a beep.
// The real terminal and the tests' scripted keyboard both implement it.
#pragma once

#include "platform/display.h"
#include "platform/keys.h"

namespace vox::platform {

class Console {
 public:
  virtual ~Console() = default;

  // Mirrors the cells and the cursor onto the device (only what changed).
  virtual void Present(const Cells& cells, const Cursor& cursor) = 0;

  // Waits for the next key and returns its code (keys.h), or key::kBreak.
  virtual int ReadKey() = 0;

  // Returns at once: true when Ctrl+Break was pressed since the last call.
  // Used while waiting for a file lock; keys typed meanwhile stay queued.
  virtual bool BreakPending() = 0;

  // 150 Hz for 0.16 seconds, or what stands in for it.
  virtual void Beep() = 0;

  // Waits at most timeout_ms for a key: its code (key::kBreak for Ctrl+Break),
  // or key::kNone when none came. Used while the program waits on something
  // else (a printer command) and must still hear Esc.
  virtual int PollKey(int /*timeout_ms*/) { return key::kNone; }
};

}  // namespace vox::platform
