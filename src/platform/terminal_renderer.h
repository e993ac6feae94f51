// Mirrors the 25 x 80 cell model onto a terminal: only the cells that changed
// are written, with the fewest cursor moves and colour changes found.
// Pure: it appends bytes to a string and never touches a device.
#pragma once

#include <cstdint>
#include <string>

#include "platform/display.h"

namespace vox::platform {

enum class ColorMode : uint8_t {
  kTrueColor,  // the PC's 16 colours as 24-bit VGA values
  kIndexed16,  // the terminal's 16 indexed colours, PC order mapped to ANSI order
  kMono,       // NO_COLOR: bold, reverse and blink only
};

struct TerminalTraits {
  ColorMode color = ColorMode::kIndexed16;
  bool linux_console = false;  // TERM=linux: its own cursor shapes, bold for bright
  bool rxvt = false;           // TERM=rxvt*: its own function-key numbering
};

// Traits from TERM, COLORTERM and NO_COLOR (any of them may be null).
TerminalTraits TraitsFromEnvironment(const char* term, const char* colorterm, const char* no_color);

// The VGA palette: 0xRRGGBB for PC colour 0-15.
uint32_t PcColorRgb(int pc_color);
// ANSI colour number (0-7) of PC colour 0-7: black, red, green, yellow, blue, magenta, cyan, white.
int PcToAnsi(int pc_color);

// How an attribute looks without colour.
struct MonoStyle {
  bool bold = false;
  bool reverse = false;
  bool blink = false;
  bool operator==(const MonoStyle&) const = default;
};
MonoStyle MonoStyleOf(uint8_t attr);

class TerminalRenderer {
 public:
  explicit TerminalRenderer(TerminalTraits traits = {});

  // Appends what brings the terminal from what it shows now to these cells
  // and this cursor. The first call, and the first after Invalidate(), clear
  // the terminal and draw every cell.
  void Render(const Cells& cells, const Cursor& cursor, std::string& out);

  // Forget what the terminal shows (start, resize, Ctrl+L, after suspend).
  void Invalidate() { valid_ = false; }

  const TerminalTraits& traits() const { return traits_; }

  // The shortest rendition change from one attribute to another (from -1:
  // the terminal's rendition unknown); empty when they look the same.
  std::string ColourChange(int from_attr, uint8_t to_attr) const;

  // Sequences around a session: the start one enters the alternate screen;
  // the end one puts every mode we touch back and leaves it.
  static std::string StartSequence(const TerminalTraits& traits);
  static std::string EndSequence(const TerminalTraits& traits);

 private:
  static constexpr int kUnknown = 0;
  static constexpr uint32_t kNoPen = 0xFFFFFFFF;

  uint32_t PenOf(uint8_t attr) const;
  void AppendPen(uint32_t pen, std::string& out);
  std::string SgrBetween(uint32_t from, uint32_t to) const;
  void AppendMove(int row, int col, std::string& out);
  void AppendCursor(const Cursor& cursor, std::string& out);
  void AppendCell(const Cell& cell, std::string& out);

  TerminalTraits traits_;
  bool valid_ = false;
  Cells shown_{};
  int row_ = kUnknown;  // where the terminal's cursor is, 1-based; 0 unknown
  int col_ = kUnknown;
  uint32_t pen_ = kNoPen;      // the terminal's current rendition, kNoPen unknown
  bool cursor_known_ = false;  // the cursor's visibility and shape below are known
  CursorShape cursor_shape_ = CursorShape::Hidden;
};

}  // namespace vox::platform
