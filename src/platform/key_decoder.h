// Turns the bytes a terminal sends into the program's key codes (keys.h).
// Pure and incremental: feed bytes as they arrive, take keys out; a sequence
// cut anywhere decodes the same as when it comes whole.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "platform/keys.h"

namespace vox::platform {

// Codes the decoder reports besides the program's keys. kOther is a key or a
// character the program has no code for (F11, Ctrl+Up, a character that code
// page 437 lacks): the screen refuses it with a beep like any unknown key.
// The two events are handled by the terminal itself and never reach the program.
namespace decoded {
inline constexpr int kOther = key::kUnknown;
inline constexpr int kRedraw = 0x20001;   // Ctrl+L
inline constexpr int kSuspend = 0x20002;  // Ctrl+Z
}  // namespace decoded

class KeyDecoder {
 public:
  struct Options {
    bool linux_console = false;    // keypad and function keys of the Linux console
    bool rxvt = false;             // rxvt's Shift+F1..F10 numbering
    bool erase_is_ctrl_h = false;  // the terminal's Backspace sends ^H, not DEL
  };
  KeyDecoder() = default;
  explicit KeyDecoder(Options options) : options_(options) {}

  void Feed(std::string_view bytes) { buffer_ += bytes; }

  // The next complete key, or key::kNone when none is complete yet. Ctrl+K
  // followed by a digit is F1 ... F10 (0 is F10), a fallback typed by hand
  // that needs no timing; Ctrl+K followed by any other key is refused.
  int Next();

  // True when bytes are held that may be the start of a longer sequence
  // (a lone Esc, Esc [ 1 ; ...). The caller waits the Esc timeout for more
  // and then calls Flush().
  bool HasPartial() const { return !buffer_.empty(); }

  // The timeout passed: decode the held bytes as they stand (a lone Esc is
  // the Esc key, Esc O is Alt+O).
  void Flush();

 private:
  // Decodes from the front of buffer_; returns the key and sets `used` to the
  // bytes it took, or sets used to 0 when more bytes are needed. With `force`
  // the held bytes are taken as complete (used is then at least 1).
  int DecodeOne(bool force, size_t& used) const;
  int DecodeCsi(bool force, size_t& used) const;
  int DecodeSs3(bool force, size_t& used) const;
  int DecodeControl(unsigned char c) const;
  int NextDecoded();  // the next key as the terminal sent it

  static constexpr int kPrefixKey = key::kCtrlA + ('k' - 'a');  // Ctrl+K

  Options options_;
  std::string buffer_;
  std::deque<int> decoded_;  // keys decoded by Flush(), not yet taken
  bool prefixed_ = false;    // Ctrl+K came; the next key completes it
};

}  // namespace vox::platform
