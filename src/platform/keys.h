// The program's key codes: characters 32-255 as themselves, special keys above.
#pragma once

namespace vox::key {

inline constexpr int kEsc = 256;
inline constexpr int kEnter = 257;
inline constexpr int kBackspace = 258;
inline constexpr int kTab = 259;
inline constexpr int kPadStar = 260;
inline constexpr int kHome = 261;
inline constexpr int kUp = 262;
inline constexpr int kPgUp = 263;
inline constexpr int kPadMinus = 264;
inline constexpr int kLeft = 265;
inline constexpr int kRight = 266;
inline constexpr int kPadPlus = 267;
inline constexpr int kEnd = 268;
inline constexpr int kDown = 269;
inline constexpr int kPgDn = 270;
inline constexpr int kIns = 271;
inline constexpr int kDel = 272;
inline constexpr int kShiftEsc = 273;
inline constexpr int kShiftEnter = 274;
inline constexpr int kShiftBackspace = 275;
inline constexpr int kShiftTab = 276;
inline constexpr int kShiftPadMinus = 277;
inline constexpr int kShiftPadPlus = 278;
inline constexpr int kCtrlEsc = 279;
inline constexpr int kCtrlEnter = 280;
inline constexpr int kCtrlBackspace = 281;
inline constexpr int kCtrlHome = 283;
inline constexpr int kCtrlPgUp = 284;
inline constexpr int kCtrlLeft = 285;
inline constexpr int kCtrlRight = 286;
inline constexpr int kCtrlEnd = 287;
inline constexpr int kCtrlPgDn = 288;

inline constexpr int kCtrlA = 577;  // Ctrl+A .. Ctrl+Z: 577 .. 602
inline constexpr int kAltA = 1089;  // Alt+A .. Alt+Z: 1089 .. 1114
inline constexpr int kF1 = 2049;    // F1 .. F10: 2049 .. 2058
inline constexpr int kF5 = 2053;
inline constexpr int kShiftF1 = 3585;  // Shift+F1 .. Shift+F10: 3585 .. 3594

inline constexpr int Ctrl(char letter) { return kCtrlA + (letter | 0x20) - 'a'; }
inline constexpr int Alt(char letter) { return kAltA + (letter | 0x20) - 'a'; }
// A key that answers with a letter, whatever its case (a dialog's choice, a
// menu's hot letter): a-z as A-Z, every other key code as it is. Only the
// ASCII letters fold; the letters of code page 437 above them stay apart.
inline constexpr int Upper(int k) { return k >= 'a' && k <= 'z' ? k - 'a' + 'A' : k; }
inline constexpr int F(int n) { return kF1 + n - 1; }
inline constexpr int ShiftF(int n) { return kShiftF1 + n - 1; }

// Ctrl+\ (used by the notes editor to change a letter's case).
inline constexpr int kCtrlBackslash = 28 + 0x1000;

// Not keys of the program: events the terminal reports through the key stream.
inline constexpr int kBreak = 0x10000;   // Ctrl+Break (Ctrl+C on a terminal)
inline constexpr int kNone = -1;         // nothing arrived within a poll
// A key or typed character the program has no code for (F11, Ctrl+Up, a
// character outside code page 437): refused with a beep like any unknown key.
inline constexpr int kUnknown = 0x10001;

}  // namespace vox::key
