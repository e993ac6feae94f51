#include "platform/terminal_renderer.h"

#include <array>
#include <string_view>

#include "platform/cp437.h"

namespace vox::platform {
namespace {

constexpr std::array<uint32_t, 16> kVga = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
constexpr std::array<int, 8> kPcToAnsi = {0, 4, 2, 6, 1, 5, 3, 7};

// Perceived brightness of a PC colour, for the monochrome mapping.
int Luma(int pc) {
  uint32_t rgb = kVga[pc & 15];
  return 299 * (rgb >> 16) + 587 * ((rgb >> 8) & 0xFF) + 114 * (rgb & 0xFF);
}

void AppendNumber(std::string& out, int n) {
  out += std::to_string(n);
}

void AppendRgb(std::string& out, int selector, uint32_t rgb) {
  out += std::to_string(selector);
  out += ";2;";
  out += std::to_string(rgb >> 16);
  out += ';';
  out += std::to_string((rgb >> 8) & 0xFF);
  out += ';';
  out += std::to_string(rgb & 0xFF);
}

std::string Repeat(std::string_view s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// "\e[" n final, with n left out when it is 1.
std::string Csi(int n, char final) {
  std::string s = "\x1b[";
  if (n != 1) s += std::to_string(n);
  s += final;
  return s;
}

void KeepShorter(std::string& best, std::string candidate) {
  if (candidate.size() < best.size()) best = std::move(candidate);
}

constexpr uint32_t kMonoFlag = 0x100;

}  // namespace

TerminalTraits TraitsFromEnvironment(const char* term, const char* colorterm,
                                     const char* no_color) {
  TerminalTraits t;
  std::string_view term_sv = term ? term : "";
  std::string_view ct = colorterm ? colorterm : "";
  t.linux_console = term_sv == "linux";
  t.rxvt = term_sv.starts_with("rxvt");
  if (no_color && *no_color) {
    t.color = ColorMode::kMono;
  } else if ((ct == "truecolor" || ct == "24bit") && !t.linux_console) {
    t.color = ColorMode::kTrueColor;
  } else {
    t.color = ColorMode::kIndexed16;
  }
  return t;
}

uint32_t PcColorRgb(int pc_color) {
  return kVga[pc_color & 15];
}
int PcToAnsi(int pc_color) {
  return kPcToAnsi[pc_color & 7];
}

MonoStyle MonoStyleOf(uint8_t attr) {
  const int fg = attr & 15, bg = (attr >> 4) & 7;
  MonoStyle s;
  s.blink = attr & 0x80;
  s.reverse = Luma(bg) > Luma(fg);
  s.bold = !s.reverse && (fg & 8);
  return s;
}

TerminalRenderer::TerminalRenderer(TerminalTraits traits) : traits_(traits) {}

std::string TerminalRenderer::StartSequence(const TerminalTraits& traits) {
  // Alternate screen (saving the cursor), application keypad so that
  // keypad * + - have sequences of their own, and on terminals that know them
  // the richer keyboard reports: xterm's modifyOtherKeys and kitty's protocol.
  std::string s = "\x1b[?1049h\x1b=";
  if (traits.linux_console) {
    s += "\x1b[10;150]\x1b[11;160]";  // the bell: 150 Hz for 160 ms
  } else {
    s += "\x1b[>4;2m\x1b[>1u";
  }
  return s;
}

std::string TerminalRenderer::EndSequence(const TerminalTraits& traits) {
  std::string s = "\x1b[0m\x1b[?25h";
  if (traits.linux_console) {
    s += "\x1b[?0c\x1b[10]\x1b[11]";  // default cursor, default bell
  } else {
    s += "\x1b[0 q\x1b[<u\x1b[>4;0m";
  }
  s += "\x1b>\x1b[?1049l";
  return s;
}

uint32_t TerminalRenderer::PenOf(uint8_t attr) const {
  if (traits_.color != ColorMode::kMono) return attr;
  MonoStyle s = MonoStyleOf(attr);
  return kMonoFlag | (s.bold ? 1 : 0) | (s.reverse ? 2 : 0) | (s.blink ? 4 : 0);
}

void TerminalRenderer::AppendPen(uint32_t pen, std::string& out) {
  if (pen == pen_) return;
  out += SgrBetween(pen_, pen);
  pen_ = pen;
}

std::string TerminalRenderer::ColourChange(int from_attr, uint8_t to_attr) const {
  const uint32_t from = from_attr < 0 ? kNoPen : PenOf(static_cast<uint8_t>(from_attr));
  const uint32_t to = PenOf(to_attr);
  return from == to ? std::string() : SgrBetween(from, to);
}

std::string TerminalRenderer::SgrBetween(uint32_t from, uint32_t pen) const {
  // Each rendition is a few parts; a part's text is what sets it, its default
  // what SGR 0 leaves. Colours have no usable default: the terminal's own
  // default colours are not the PC's.
  struct Part {
    std::string set;
    bool is_default = true;
  };
  auto parts_of = [this](uint32_t p) {
    std::array<Part, 4> parts;
    int n = 0;
    if (traits_.color == ColorMode::kMono) {
      parts[n++] = {(p & 1) ? "1" : "22", !(p & 1)};
      parts[n++] = {(p & 2) ? "7" : "27", !(p & 2)};
      parts[n++] = {(p & 4) ? "5" : "25", !(p & 4)};
      return std::pair(parts, n);
    }
    const int fg = p & 15, bg = (p >> 4) & 7;
    std::string f, b;
    if (traits_.color == ColorMode::kTrueColor) {
      AppendRgb(f, 38, kVga[fg]);
      AppendRgb(b, 48, kVga[bg]);
    } else if (traits_.linux_console) {
      AppendNumber(f, 30 + kPcToAnsi[fg & 7]);
      AppendNumber(b, 40 + kPcToAnsi[bg]);
    } else {
      AppendNumber(f, (fg < 8 ? 30 : 90) + kPcToAnsi[fg & 7]);
      AppendNumber(b, 40 + kPcToAnsi[bg]);
    }
    parts[n++] = {f, false};
    parts[n++] = {b, false};
    parts[n++] = {(p & 0x80) ? "5" : "25", !(p & 0x80)};
    if (traits_.linux_console) parts[n++] = {(fg & 8) ? "1" : "22", !(fg & 8)};
    return std::pair(parts, n);
  };

  auto [want, n] = parts_of(pen);
  std::string full = "0";
  for (int i = 0; i < n; ++i)
    if (!want[i].is_default) full += ";" + want[i].set;
  std::string best = full;
  if (from != kNoPen) {
    auto [have, m] = parts_of(from);
    std::string delta;
    for (int i = 0; i < n && i < m; ++i) {
      if (want[i].set == have[i].set) continue;
      if (!delta.empty()) delta += ';';
      delta += want[i].set;
    }
    if (delta.size() <= full.size()) best = delta;
  }
  if (best == "0") best.clear();  // "\e[m" is SGR 0
  return "\x1b[" + best + "m";
}

void TerminalRenderer::AppendCell(const Cell& cell, std::string& out) {
  AppendUtf8(out, Cp437ToUnicode(cell.ch));
}

void TerminalRenderer::AppendMove(int row, int col, std::string& out) {
  if (row == row_ && col == col_) return;
  std::string cup = "\x1b[";
  if (row != 1 || col != 1) {
    cup += std::to_string(row);
    if (col != 1) cup += ";" + std::to_string(col);
  }
  cup += 'H';
  std::string best = cup;

  if (row_ != kUnknown) {
    // Vertical part, the column unchanged.
    std::string vert;
    if (row > row_) {
      vert = Csi(row - row_, 'B');
      if (row - row_ <= 3) vert = Repeat("\n", row - row_);  // raw output: LF only moves down
    } else if (row < row_) {
      vert = Csi(row_ - row, 'A');
    }
    if (row != row_) KeepShorter(vert, Csi(row, 'd'));

    // Horizontal part: absolute forms always, relative ones from a known column.
    std::string horiz = Csi(col, 'G');
    KeepShorter(horiz, col == 1 ? "\r" : "\r" + Csi(col - 1, 'C'));
    if (col_ != kUnknown) {
      if (col == col_) {
        horiz.clear();
      } else if (col > col_) {
        KeepShorter(horiz, Csi(col - col_, 'C'));
        if (row == row_ && valid_) {
          // Writing the cells in between again is cheapest for short gaps.
          std::string again;
          bool usable = true;
          for (int c = col_; c < col && usable; ++c) {
            const Cell& cell = shown_[CellIndex(row, c)];
            usable = PenOf(cell.attr) == pen_;
            AppendCell(cell, again);
          }
          if (usable) KeepShorter(horiz, again);
        }
      } else {
        KeepShorter(horiz, Csi(col_ - col, 'D'));
        if (col_ - col <= 3) KeepShorter(horiz, Repeat("\b", col_ - col));
      }
    }
    // From an unknown column (just past column 80) the absolute column comes
    // first, which also ends a pending wrap before any line feed.
    std::string moves = col_ == kUnknown ? horiz + vert : vert + horiz;
    KeepShorter(best, moves);
  }
  out += best;
  row_ = row;
  col_ = col;
}

void TerminalRenderer::AppendCursor(const Cursor& cursor, std::string& out) {
  const bool visible = cursor.shape != CursorShape::Hidden;
  const bool was_visible = cursor_known_ && cursor_shape_ != CursorShape::Hidden;
  if (!visible) {
    if (!cursor_known_ || was_visible) out += "\x1b[?25l";
  } else {
    AppendMove(cursor.row, cursor.col, out);
    if (!cursor_known_ || cursor_shape_ != cursor.shape) {
      // Overwrite: an underline; insert: a block (the lower half on the Linux console).
      const bool block = cursor.shape == CursorShape::Block;
      if (traits_.linux_console) {
        out += block ? "\x1b[?4c" : "\x1b[?2c";
      } else {
        out += block ? "\x1b[1 q" : "\x1b[3 q";
      }
    }
    if (!was_visible) out += "\x1b[?25h";
  }
  cursor_known_ = true;
  cursor_shape_ = cursor.shape;
}

void TerminalRenderer::Render(const Cells& cells, const Cursor& cursor, std::string& out) {
  const bool full = !valid_;
  if (full) {
    // The part of a larger terminal outside the 80 x 25 screen is left in
    // the terminal's own colours.
    out += "\x1b[0m\x1b[H\x1b[2J";
    pen_ = kNoPen;
    row_ = col_ = 1;
    cursor_known_ = false;
  }
  for (int row = 1; row <= kRows; ++row) {
    for (int col = 1; col <= kCols; ++col) {
      const int i = CellIndex(row, col);
      if (!full && cells[i] == shown_[i]) continue;
      // Two attributes that look alike need no rendition change.
      if (!full && cells[i].ch == shown_[i].ch && PenOf(cells[i].attr) == PenOf(shown_[i].attr)) {
        shown_[i] = cells[i];
        continue;
      }
      AppendMove(row, col, out);
      AppendPen(PenOf(cells[i].attr), out);
      AppendCell(cells[i], out);
      shown_[i] = cells[i];
      // Past column 80 the terminal may be waiting to wrap: the column is
      // not to be trusted until set again.
      col_ = col == kCols ? kUnknown : col + 1;
    }
  }
  valid_ = true;
  AppendCursor(cursor, out);
}

}  // namespace vox::platform
