#include "platform/key_decoder.h"

#include <array>
#include <vector>

#include "platform/cp437.h"
#include "platform/fold.h"
#include "platform/keys.h"

namespace vox::platform {
namespace {

using decoded::kOther;
constexpr int kIgnore = -2;  // a terminal report, not a key
constexpr unsigned char kEscByte = 0x1B;

// Modifier bits as the xterm and kitty encodings give them (the parameter
// is 1 + these bits).
constexpr int kShift = 1, kAlt = 2, kCtrl = 4, kSuper = 8, kHyper = 16, kMeta = 32;
constexpr int kLockBits = 64 | 128;  // Caps Lock, Num Lock

// Keys with codes that differ by Shift and Ctrl. Shift on a key without a
// shifted code gives the plain code, as on the PC's keyboard.
enum Fn {
  kFnEsc,
  kFnEnter,
  kFnBackspace,
  kFnTab,
  kFnPadStar,
  kFnHome,
  kFnUp,
  kFnPgUp,
  kFnPadMinus,
  kFnLeft,
  kFnRight,
  kFnPadPlus,
  kFnEnd,
  kFnDown,
  kFnPgDn,
  kFnIns,
  kFnDel,
  kFnF1,  // .. kFnF1 + 9 = F10
};

struct FnCodes {
  int plain, shift, ctrl;
};

FnCodes CodesOf(int fn) {
  using namespace key;
  static constexpr std::array<FnCodes, kFnF1> table = {{
      {kEsc, kShiftEsc, kCtrlEsc},
      {kEnter, kShiftEnter, kCtrlEnter},
      {kBackspace, kShiftBackspace, kCtrlBackspace},
      {kTab, kShiftTab, kOther},
      {kPadStar, kPadStar, kOther},
      {kHome, kHome, kCtrlHome},
      {kUp, kUp, kOther},
      {kPgUp, kPgUp, kCtrlPgUp},
      {kPadMinus, kShiftPadMinus, kOther},
      {kLeft, kLeft, kCtrlLeft},
      {kRight, kRight, kCtrlRight},
      {kPadPlus, kShiftPadPlus, kOther},
      {kEnd, kEnd, kCtrlEnd},
      {kDown, kDown, kOther},
      {kPgDn, kPgDn, kCtrlPgDn},
      {kIns, kIns, kOther},
      {kDel, kDel, kOther},
  }};
  if (fn >= kFnF1) {
    const int n = fn - kFnF1 + 1;
    return {F(n), ShiftF(n), kOther};
  }
  return table[fn];
}

// The modifier bits of an xterm/kitty parameter (1 when absent).
int ModBits(int param) {
  int bits = param > 1 ? param - 1 : 0;
  bits &= ~kLockBits;
  if (bits & kMeta) bits = (bits & ~kMeta) | kAlt;  // Meta reported apart from Alt
  return bits;
}

int FnKey(int fn, int bits) {
  const FnCodes c = CodesOf(fn);
  if (bits & (kSuper | kHyper)) return kOther;
  if (bits & kAlt) return kOther;
  if ((bits & kCtrl) && (bits & kShift)) return kOther;
  if (bits & kCtrl) return c.ctrl;
  if (bits & kShift) return c.shift;
  return c.plain;
}

// A typed character as its code page 437 byte, or as the byte of its nearest
// letter there (ř as r); the others (and the code page's pictures for control
// codes) have no key code.
int CharKey(char32_t cp) {
  int b = UnicodeToCp437(cp);
  if (b < 0) {
    // A letter the code page lacks is typed as its nearest letter (ř as r).
    const std::string near = FoldToCp437(cp);
    if (near.size() == 1) b = static_cast<unsigned char>(near[0]);
  }
  return b >= 32 ? b : kOther;
}

// Ctrl with a letter or one of the few other keys that have a Ctrl code,
// including the fixed fallbacks.
int CtrlLetter(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
  switch (cp) {
    case 'c':
      return key::kBreak;
    case 'j':
      return key::kCtrlEnter;
    case 'x':
      return key::kCtrlEsc;
    case 'l':
      return decoded::kRedraw;
    case 'z':
      return decoded::kSuspend;
    case '\\':
      return key::kCtrlBackslash;
    default:
      break;
  }
  if (cp >= 'a' && cp <= 'z') return key::kCtrlA + static_cast<int>(cp - 'a');
  return kOther;
}

// Alt with a letter, or with a digit: the fallback for F1..F10 (0 is F10).
int AltKey(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
  if (cp >= 'a' && cp <= 'z') return key::kAltA + static_cast<int>(cp - 'a');
  if (cp >= '1' && cp <= '9') return key::F(static_cast<int>(cp - '0'));
  if (cp == '0') return key::F(10);
  return kOther;
}

// kitty's private-use numbers for the keypad.
int KittyKeypad(int code, int bits) {
  if (code >= 57399 && code <= 57408) return '0' + (code - 57399);
  switch (code) {
    case 57409:
      return '.';
    case 57410:
      return '/';
    case 57411:
      return FnKey(kFnPadStar, bits & ~kShift);
    case 57412:
      return FnKey(kFnPadMinus, bits);
    case 57413:
      return FnKey(kFnPadPlus, bits);
    case 57414:
      return FnKey(kFnEnter, bits);
    case 57415:
      return '=';
    case 57416:
      return ',';
    case 57417:
      return FnKey(kFnLeft, bits);
    case 57418:
      return FnKey(kFnRight, bits);
    case 57419:
      return FnKey(kFnUp, bits);
    case 57420:
      return FnKey(kFnDown, bits);
    case 57421:
      return FnKey(kFnPgUp, bits);
    case 57422:
      return FnKey(kFnPgDn, bits);
    case 57423:
      return FnKey(kFnHome, bits);
    case 57424:
      return FnKey(kFnEnd, bits);
    case 57425:
      return FnKey(kFnIns, bits);
    case 57426:
      return FnKey(kFnDel, bits);
    default:
      return kOther;  // keypad 5, modifier keys alone, F13 and up, media keys
  }
}

// A key given by its Unicode number and modifiers: kitty's CSI u and xterm's
// modifyOtherKeys (CSI 27 ; m ; k ~).
int CodepointKey(int code, int param) {
  const int bits = ModBits(param);
  switch (code) {
    case 27:
      return FnKey(kFnEsc, bits);
    case 13:
      return FnKey(kFnEnter, bits);
    case 9:
      return FnKey(kFnTab, bits);
    case 8:
    case 127:
      return FnKey(kFnBackspace, bits);
    default:
      break;
  }
  if (code >= 0xE000 && code <= 0xF8FF) return KittyKeypad(code, bits);
  if (code < 32 || code > 0x10FFFF) return kOther;
  const char32_t cp = static_cast<char32_t>(code);
  if (bits & (kSuper | kHyper)) return kOther;
  if ((bits & kCtrl) && (bits & kAlt)) return kOther;
  if (bits & kCtrl) return CtrlLetter(cp);
  if (bits & kAlt) return AltKey(cp);
  // Shift alone: terminals usually give the shifted character already.
  if ((bits & kShift) && cp >= 'a' && cp <= 'z') return CharKey(cp - 'a' + 'A');
  return CharKey(cp);
}

struct Params {
  char private_marker = 0;
  std::vector<std::vector<int>> p;  // parameters and their ':' sub-parameters; -1 absent
  int Get(size_t i, size_t j = 0, int fallback = -1) const {
    if (i >= p.size() || j >= p[i].size() || p[i][j] < 0) return fallback;
    return p[i][j];
  }
};

Params ParseParams(std::string_view body) {
  Params r;
  if (!body.empty() && body[0] >= '<' && body[0] <= '?') {
    r.private_marker = body[0];
    body.remove_prefix(1);
  }
  r.p.emplace_back(1, -1);
  for (char ch : body) {
    if (ch == ';') {
      r.p.emplace_back(1, -1);
    } else if (ch == ':') {
      r.p.back().push_back(-1);
    } else if (ch >= '0' && ch <= '9') {
      int& v = r.p.back().back();
      v = v < 0 ? ch - '0' : (v > 1000000 ? v : v * 10 + (ch - '0'));
    }
  }
  return r;
}

// The keys of the VT "CSI n ~" numbering.
int TildeKey(int n, int bits, bool shifted_fkeys_above_f10) {
  switch (n) {
    case 1:
    case 7:
      return FnKey(kFnHome, bits);
    case 2:
      return FnKey(kFnIns, bits);
    case 3:
      return FnKey(kFnDel, bits);
    case 4:
    case 8:
      return FnKey(kFnEnd, bits);
    case 5:
      return FnKey(kFnPgUp, bits);
    case 6:
      return FnKey(kFnPgDn, bits);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return FnKey(kFnF1 + n - 11, bits);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return FnKey(kFnF1 + n - 12, bits);
    default:
      break;
  }
  // Above F10 the Linux console and rxvt send Shift+F1..F10 as F11..F20;
  // for xterm, 23 and 24 are F11 and F12 and the rest its F13..F20.
  static constexpr int kShifted[] = {23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
  for (int i = 0; i < 10; ++i) {
    if (n != kShifted[i]) continue;
    if (i < 2 && !shifted_fkeys_above_f10) return kOther;
    if (bits != 0) return kOther;
    return key::ShiftF(i + 1);
  }
  return kOther;
}

int LetterFinalKey(char final, int bits) {
  switch (final) {
    case 'A':
      return FnKey(kFnUp, bits);
    case 'B':
      return FnKey(kFnDown, bits);
    case 'C':
      return FnKey(kFnRight, bits);
    case 'D':
      return FnKey(kFnLeft, bits);
    case 'H':
      return FnKey(kFnHome, bits);
    case 'F':
      return FnKey(kFnEnd, bits);
    case 'P':
      return FnKey(kFnF1, bits);
    case 'Q':
      return FnKey(kFnF1 + 1, bits);
    case 'R':
      return FnKey(kFnF1 + 2, bits);
    case 'S':
      return FnKey(kFnF1 + 3, bits);
    default:
      return kOther;
  }
}

// The application keypad's SS3 finals (xterm, VTE, konsole, rxvt).
int KeypadFinal(char final, int bits, bool linux_console) {
  if (final >= 'p' && final <= 'y') return '0' + (final - 'p');
  switch (final) {
    case 'j':
      return FnKey(kFnPadStar, bits & ~kShift);
    case 'k':
      return FnKey(kFnPadPlus, bits);
    case 'm':
      return FnKey(kFnPadMinus, bits);
    case 'l':
      return linux_console ? FnKey(kFnPadPlus, bits) : ',';
    case 'M':
      return FnKey(kFnEnter, bits);
    case 'o':
      return '/';
    case 'n':
      return '.';
    case 'X':
      return '=';
    default:
      return kOther;
  }
}

}  // namespace

int KeyDecoder::DecodeControl(unsigned char c) const {
  switch (c) {
    case 0x08:
      return options_.erase_is_ctrl_h ? key::kBackspace : key::kCtrlBackspace;
    case 0x7F:
      return options_.erase_is_ctrl_h ? key::kCtrlBackspace : key::kBackspace;
    case 0x09:
      return key::kTab;
    case 0x0D:
      return key::kEnter;
    case 0x1B:
      return key::kEsc;
    default:
      break;
  }
  if (c >= 0x01 && c <= 0x1A) return CtrlLetter('a' + c - 1);
  if (c == 0x1C) return key::kCtrlBackslash;
  return kOther;  // Ctrl+@, Ctrl+], Ctrl+^, Ctrl+_
}

int KeyDecoder::DecodeCsi(bool force, size_t& used) const {
  const std::string_view s = buffer_;
  // The Linux console's F1..F5: Esc [ [ A .. Esc [ [ E.
  if (s.size() >= 3 && s[2] == '[') {
    if (s.size() < 4) {
      if (!force) return used = 0, key::kNone;
      return used = 3, kOther;
    }
    used = 4;
    return s[3] >= 'A' && s[3] <= 'E' ? key::F(s[3] - 'A' + 1) : kOther;
  }
  constexpr size_t kMaxLength = 64;
  size_t i = 2;
  for (; i < s.size(); ++i) {
    const auto ch = static_cast<unsigned char>(s[i]);
    if (ch >= 0x40 && ch <= 0x7E) break;  // final byte
    if (ch == '$') break;                 // rxvt's Shift suffix
    if (ch < 0x20 || ch > 0x7E || i >= kMaxLength) {
      used = i;  // broken off: drop what came so far, decode the rest afresh
      return kOther;
    }
  }
  if (i == s.size()) {
    if (!force) return used = 0, key::kNone;
    used = s.size();
    return kOther;
  }
  used = i + 1;
  const char final = s[i];
  const Params params = ParseParams(s.substr(2, i - 2));
  if (params.private_marker) return kIgnore;  // replies to queries, mouse reports

  // rxvt marks modifiers by the final: $ Shift, ^ Ctrl, @ Ctrl+Shift.
  if (final == '~' || final == '$' || final == '^' || final == '@') {
    const int n = params.Get(0);
    if (n == 27 && final == '~') return CodepointKey(params.Get(2), params.Get(1, 0, 1));
    int bits = ModBits(params.Get(1, 0, 1));
    if (final == '$') bits |= kShift;
    if (final == '^') bits |= kCtrl;
    if (final == '@') bits |= kCtrl | kShift;
    const bool vt_shift = options_.linux_console || options_.rxvt;
    return TildeKey(n, bits, vt_shift);
  }
  if (final == 'u') {
    if (params.Get(1, 1, 1) == 3) return kIgnore;  // a key's release
    return CodepointKey(params.Get(0), params.Get(1, 0, 1));
  }
  const int bits = ModBits(params.Get(1, 0, 1));
  switch (final) {
    case 'Z':
      return key::kShiftTab;
    case 'a':
      return FnKey(kFnUp, kShift);  // rxvt's Shift+arrows
    case 'b':
      return FnKey(kFnDown, kShift);
    case 'c':
      return FnKey(kFnRight, kShift);
    case 'd':
      return FnKey(kFnLeft, kShift);
    case 'I':
    case 'O':
      return kIgnore;  // focus reports
    case 'j':
    case 'k':
    case 'm':
    case 'M':
    case 'o':
      return KeypadFinal(final, bits, options_.linux_console);
    default:
      return LetterFinalKey(final, bits);
  }
}

int KeyDecoder::DecodeSs3(bool force, size_t& used) const {
  const std::string_view s = buffer_;
  size_t i = 2;
  while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) ++i;
  if (i == s.size()) {
    if (!force) return used = 0, key::kNone;
    if (s.size() == 2) return used = 2, AltKey('O');  // Esc O alone: Alt+Shift+O
    used = s.size();
    return kOther;
  }
  const auto ch = static_cast<unsigned char>(s[i]);
  if (ch < 0x40 || ch > 0x7E) {
    used = i;
    return i == 2 ? AltKey('O') : kOther;
  }
  used = i + 1;
  const char final = s[i];
  // Modifiers come as "Esc O 2 P" or "Esc O 1 ; 2 P".
  const Params params = ParseParams(s.substr(2, i - 2));
  const int bits = ModBits(params.p.size() > 1 ? params.Get(1, 0, 1) : params.Get(0, 0, 1));
  if (options_.linux_console) {
    switch (final) {  // the Linux console's application keypad
      case 'P':
        return kOther;  // Num Lock
      case 'Q':
        return '/';
      case 'R':
        return FnKey(kFnPadStar, 0);
      case 'S':
        return FnKey(kFnPadMinus, bits);
      default:
        break;
    }
  }
  switch (final) {
    case 'a':
      return FnKey(kFnUp, kCtrl);  // rxvt's Ctrl+arrows
    case 'b':
      return FnKey(kFnDown, kCtrl);
    case 'c':
      return FnKey(kFnRight, kCtrl);
    case 'd':
      return FnKey(kFnLeft, kCtrl);
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'H':
    case 'F':
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return LetterFinalKey(final, bits);
    default:
      return KeypadFinal(final, bits, options_.linux_console);
  }
}

int KeyDecoder::DecodeOne(bool force, size_t& used) const {
  const std::string_view s = buffer_;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == kEscByte) {
    if (s.size() == 1) {
      if (!force) return used = 0, key::kNone;
      return used = 1, key::kEsc;
    }
    const auto c1 = static_cast<unsigned char>(s[1]);
    if (c1 == '[') {
      if (s.size() == 2 && force) return used = 1, key::kEsc;  // then '[' as typed
      return DecodeCsi(force, used);
    }
    if (c1 == 'O') return DecodeSs3(force, used);
    const int alt = AltKey(c1);
    if (alt != kOther) return used = 2, alt;
    return used = 1, key::kEsc;  // Esc, then the next byte on its own
  }
  if (c < 0x20 || c == 0x7F) return used = 1, DecodeControl(c);
  char32_t cp = 0;
  const int n = DecodeUtf8(s, cp);
  if (n == 0) {
    if (!force) return used = 0, key::kNone;
    return used = s.size(), kOther;
  }
  if (n < 0) return used = 1, kOther;
  used = static_cast<size_t>(n);
  return CharKey(cp);
}

int KeyDecoder::Next() {
  while (true) {
    const int k = NextDecoded();
    if (k == key::kNone) return k;
    if (!prefixed_) {
      if (k != kPrefixKey) return k;
      prefixed_ = true;  // the key after it says what is meant
      continue;
    }
    prefixed_ = false;
    if (k >= '1' && k <= '9') return key::F(k - '0');
    if (k == '0') return key::F(10);
    return kOther;
  }
}

int KeyDecoder::NextDecoded() {
  while (true) {
    if (!decoded_.empty()) {
      const int k = decoded_.front();
      decoded_.pop_front();
      return k;
    }
    if (buffer_.empty()) return key::kNone;
    size_t used = 0;
    const int k = DecodeOne(false, used);
    if (used == 0) return key::kNone;
    buffer_.erase(0, used);
    if (k != kIgnore) return k;
  }
}

void KeyDecoder::Flush() {
  // Complete keys decode as usual; a piece still waiting for more is taken as it stands.
  while (!buffer_.empty()) {
    size_t used = 0;
    int k = DecodeOne(false, used);
    if (used == 0) k = DecodeOne(true, used);
    buffer_.erase(0, used);
    if (k != kIgnore) decoded_.push_back(k);
  }
}

}  // namespace vox::platform
