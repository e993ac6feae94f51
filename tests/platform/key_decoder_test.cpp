// The key decoder on sequences that real terminals send, whole and cut at
// every byte; and on random bytes.
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/keys.h"

namespace vox::platform {
namespace {

using namespace vox::key;
using decoded::kOther;
using decoded::kRedraw;
using decoded::kSuspend;

// Picks the decoder options for a case. kCtrlHErase is a terminal whose erase key sends 0x08, so
// there 0x7F is read as Ctrl+Backspace.
enum Term { kAny, kLinux, kRxvt, kCtrlHErase };

struct Case {
  const char* who;
  std::string bytes;
  std::vector<int> keys;
  Term term = kAny;
  bool flush = false;  // the keys need the Esc timeout to pass
};

// kAny leaves all three options false, which is the default decoder.
KeyDecoder::Options OptionsFor(Term t) {
  return {.linux_console = t == kLinux, .rxvt = t == kRxvt, .erase_is_ctrl_h = t == kCtrlHErase};
}

// Built once and shared by the tests below. An empty key list means the sequence must be swallowed
// without giving a key, as for the kitty replies and the device attributes.
const std::vector<Case>& Table() {
  static const std::vector<Case> cases = {
      // xterm, VTE (gnome-terminal), konsole: normal and application cursor keys
      {"xterm", "\x1b[A", {kUp}},
      {"xterm", "\x1b[B", {kDown}},
      {"xterm", "\x1b[C", {kRight}},
      {"xterm", "\x1b[D", {kLeft}},
      {"xterm app", "\x1bOA", {kUp}},
      {"xterm app", "\x1bOD", {kLeft}},
      {"xterm", "\x1b[H", {kHome}},
      {"xterm", "\x1b[F", {kEnd}},
      {"vte app", "\x1bOH", {kHome}},
      {"vte app", "\x1bOF", {kEnd}},
      {"xterm", "\x1b[1;5H", {kCtrlHome}},
      {"xterm", "\x1b[1;5F", {kCtrlEnd}},
      {"xterm", "\x1b[1;5D", {kCtrlLeft}},
      {"xterm", "\x1b[1;5C", {kCtrlRight}},
      {"xterm", "\x1b[1;2A", {kUp}},     // Shift+Up: Up, as on the PC
      {"xterm", "\x1b[1;5A", {kOther}},  // Ctrl+Up: no code of the program
      {"xterm", "\x1b[2~", {kIns}},
      {"xterm", "\x1b[3~", {kDel}},
      {"xterm", "\x1b[5~", {kPgUp}},
      {"xterm", "\x1b[6~", {kPgDn}},
      {"xterm", "\x1b[5;5~", {kCtrlPgUp}},
      {"xterm", "\x1b[6;5~", {kCtrlPgDn}},
      {"xterm", "\x1bOP", {F(1)}},
      {"xterm", "\x1bOQ", {F(2)}},
      {"xterm", "\x1bOR", {F(3)}},
      {"xterm", "\x1bOS", {F(4)}},
      {"xterm", "\x1b[15~", {F(5)}},
      {"xterm", "\x1b[17~", {F(6)}},
      {"xterm", "\x1b[18~", {F(7)}},
      {"xterm", "\x1b[19~", {F(8)}},
      {"xterm", "\x1b[20~", {F(9)}},
      {"xterm", "\x1b[21~", {F(10)}},
      {"xterm", "\x1b[23~", {kOther}},  // F11
      {"xterm", "\x1b[1;2P", {ShiftF(1)}},
      {"xterm", "\x1b[1;2Q", {ShiftF(2)}},
      {"xterm", "\x1b[1;2R", {ShiftF(3)}},
      {"xterm", "\x1b[1;2S", {ShiftF(4)}},
      {"xterm", "\x1b[15;2~", {ShiftF(5)}},
      {"xterm", "\x1b[21;2~", {ShiftF(10)}},
      {"konsole", "\x1bO2P", {ShiftF(1)}},
      {"old xterm", "\x1bO1;2S", {ShiftF(4)}},
      {"xterm", "\x1b[Z", {kShiftTab}},
      // the application keypad
      {"xterm", "\x1bOj", {kPadStar}},
      {"xterm", "\x1bOk", {kPadPlus}},
      {"xterm", "\x1bOm", {kPadMinus}},
      {"xterm", "\x1bO2k", {kShiftPadPlus}},
      {"xterm", "\x1bO2m", {kShiftPadMinus}},
      {"xterm", "\x1b[1;2k", {kShiftPadPlus}},
      {"xterm", "\x1bOM", {kEnter}},
      {"xterm", "\x1bOo", {'/'}},
      {"xterm", "\x1bOl", {','}},
      {"xterm", "\x1bOp\x1bOy", {'0', '9'}},
      // xterm's modifyOtherKeys
      {"modifyOtherKeys", "\x1b[27;5;13~", {kCtrlEnter}},
      {"modifyOtherKeys", "\x1b[27;2;13~", {kShiftEnter}},
      {"modifyOtherKeys", "\x1b[27;2;27~", {kShiftEsc}},
      {"modifyOtherKeys", "\x1b[27;5;27~", {kCtrlEsc}},
      {"modifyOtherKeys", "\x1b[27;2;127~", {kShiftBackspace}},
      {"modifyOtherKeys", "\x1b[27;5;127~", {kCtrlBackspace}},
      {"modifyOtherKeys", "\x1b[27;2;9~", {kShiftTab}},
      {"modifyOtherKeys", "\x1b[27;5;97~", {kCtrlA}},
      {"modifyOtherKeys", "\x1b[27;6;65~", {kCtrlA}},  // Ctrl+Shift+A
      {"modifyOtherKeys", "\x1b[27;3;122~", {Alt('z')}},
      {"modifyOtherKeys", "\x1b[27;5;99~", {kBreak}},
      {"modifyOtherKeys", "\x1b[27;5;92~", {kCtrlBackslash}},
      {"modifyOtherKeys", "\x1b[27;3;48~", {F(10)}},
      {"modifyOtherKeys", "\x1b[27;2;97~", {'A'}},
      {"modifyOtherKeys", "\x1b[27;7;97~", {kOther}},  // Ctrl+Alt+A
      // the kitty keyboard protocol
      {"kitty", "\x1b[27u", {kEsc}},
      {"kitty", "\x1b[27;2u", {kShiftEsc}},
      {"kitty", "\x1b[27;5u", {kCtrlEsc}},
      {"kitty", "\x1b[13;5u", {kCtrlEnter}},
      {"kitty", "\x1b[13;2u", {kShiftEnter}},
      {"kitty", "\x1b[127;5u", {kCtrlBackspace}},
      {"kitty", "\x1b[127;2u", {kShiftBackspace}},
      {"kitty", "\x1b[9;2u", {kShiftTab}},
      {"kitty", "\x1b[97;5u", {kCtrlA}},
      {"kitty", "\x1b[113;5u", {Ctrl('q')}},
      {"kitty", "\x1b[99;5u", {kBreak}},
      {"kitty", "\x1b[120;5u", {kCtrlEsc}},    // Ctrl+X
      {"kitty", "\x1b[106;5u", {kCtrlEnter}},  // Ctrl+J
      {"kitty", "\x1b[108;5u", {kRedraw}},
      {"kitty", "\x1b[122;5u", {kSuspend}},
      {"kitty", "\x1b[97;3u", {Alt('a')}},
      {"kitty", "\x1b[97;4u", {Alt('a')}},  // Alt+Shift+A
      {"kitty", "\x1b[49;3u", {F(1)}},
      {"kitty", "\x1b[48;3u", {F(10)}},
      {"kitty", "\x1b[97;129u", {'a'}},    // Num Lock only
      {"kitty", "\x1b[97;69u", {kCtrlA}},  // Ctrl with Caps Lock
      {"kitty", "\x1b[57411u", {kPadStar}},
      {"kitty", "\x1b[57412u", {kPadMinus}},
      {"kitty", "\x1b[57413u", {kPadPlus}},
      {"kitty", "\x1b[57412;2u", {kShiftPadMinus}},
      {"kitty", "\x1b[57413;2u", {kShiftPadPlus}},
      {"kitty", "\x1b[57414;5u", {kCtrlEnter}},
      {"kitty", "\x1b[57399u", {'0'}},
      {"kitty", "\x1b[57419u", {kUp}},
      {"kitty", "\x1b[57441;2u", {kOther}},  // a modifier key alone
      {"kitty", "\x1b[13~", {F(3)}},
      {"kitty", "\x1b[1;5P", {kOther}},  // Ctrl+F1
      {"kitty reply", "\x1b[?1u", {}},
      {"kitty release", "\x1b[97;1:3u", {}},
      {"device attributes", "\x1b[?62;22c", {}},
      // the Linux console
      {"linux", "\x1b[[A", {F(1)}, kLinux},
      {"linux", "\x1b[[E", {F(5)}, kLinux},
      {"linux", "\x1b[1~", {kHome}, kLinux},
      {"linux", "\x1b[4~", {kEnd}, kLinux},
      {"linux", "\x1b[23~", {ShiftF(1)}, kLinux},
      {"linux", "\x1b[25~", {ShiftF(3)}, kLinux},
      {"linux", "\x1b[34~", {ShiftF(10)}, kLinux},
      {"linux", "\x1bOR", {kPadStar}, kLinux},
      {"linux", "\x1bOS", {kPadMinus}, kLinux},
      {"linux", "\x1bOl", {kPadPlus}, kLinux},
      {"linux", "\x1bOQ", {'/'}, kLinux},
      // rxvt
      {"rxvt", "\x1b[7~", {kHome}, kRxvt},
      {"rxvt", "\x1b[8~", {kEnd}, kRxvt},
      {"rxvt", "\x1b[7^", {kCtrlHome}, kRxvt},
      {"rxvt", "\x1b[8^", {kCtrlEnd}, kRxvt},
      {"rxvt", "\x1b[5^", {kCtrlPgUp}, kRxvt},
      {"rxvt", "\x1b[6^", {kCtrlPgDn}, kRxvt},
      {"rxvt", "\x1b[11~", {F(1)}, kRxvt},
      {"rxvt", "\x1b[14~", {F(4)}, kRxvt},
      {"rxvt", "\x1b[23~", {ShiftF(1)}, kRxvt},
      {"rxvt", "\x1b[24~", {ShiftF(2)}, kRxvt},
      {"rxvt", "\x1b[28~", {ShiftF(5)}, kRxvt},
      {"rxvt", "\x1b[23$", {kOther}, kRxvt},  // Shift+F11
      {"rxvt", "\x1bOd", {kCtrlLeft}, kRxvt},
      {"rxvt", "\x1bOc", {kCtrlRight}, kRxvt},
      {"rxvt", "\x1b[a", {kUp}, kRxvt},
      {"rxvt", "\x1b[2$", {kIns}, kRxvt},
      // tmux and screen
      {"tmux", "\x1b[1~\x1b[4~", {kHome, kEnd}},
      {"screen", "\x1bOA\x1bOB", {kUp, kDown}},
      // control bytes and the fixed fallbacks
      {"ctrl", "\r", {kEnter}},
      {"ctrl", "\n", {kCtrlEnter}},
      {"ctrl", "\t", {kTab}},
      {"ctrl", "\x7f", {kBackspace}},
      {"ctrl", "\x08", {kCtrlBackspace}},
      {"ctrl ^H erase", "\x08\x7f", {kBackspace, kCtrlBackspace}, kCtrlHErase},
      {"ctrl", "\x01\x11\x19", {kCtrlA, Ctrl('q'), Ctrl('y')}},
      {"ctrl", "\x03", {kBreak}},
      {"ctrl", "\x18", {kCtrlEsc}},
      {"ctrl", "\x1c", {kCtrlBackslash}},
      {"ctrl", "\x0c", {kRedraw}},
      {"ctrl", "\x1a", {kSuspend}},
      {"ctrl", std::string("\0", 1), {kOther}},
      // Alt as Esc and the key; Esc and a digit is a function key
      {"alt",
       "\x1b"
       "a",
       {Alt('a')}},
      {"alt", "\x1bZ", {Alt('z')}},
      {"alt",
       "\x1b"
       "1",
       {F(1)}},
      {"alt",
       "\x1b"
       "0",
       {F(10)}},
      {"alt", "\x1b\r", {kEsc, kEnter}},
      // Ctrl+K and a digit is a function key however slowly it is typed;
      // Ctrl+K and anything else is refused as one key
      {"prefix", "\x0b" "1", {F(1)}},
      {"prefix", "\x0b" "5\x0b" "0", {F(5), F(10)}},
      {"prefix", "\x1b[107;5u" "1", {F(1)}},
      {"prefix", "\x1b[27;5;107~" "9", {F(9)}},
      {"prefix", "\x0b" "a" "a", {kOther, 'a'}},
      {"prefix", "\x0b\x1b[A\x1b[A", {kOther, kUp}},
      {"prefix", "\x0b\x0b" "1", {kOther, '1'}},
      {"prefix", "1\x0b" "\r\r", {'1', kOther, kEnter}},
      {"prefix", "\x0b\x1b", {kOther}, kAny, true},
      // typed text through code page 437
      {"text", "aZ ~", {'a', 'Z', ' ', '~'}},
      {"text", "\xc3\xa9\xc2\xbd\xe2\x96\x91", {0x82, 0xAB, 0xB0}},  // é ½ ░
      {"text", "\xe2\x82\xac", {kOther}},                            // € is not in the code page
      // letters the code page lacks are typed as their nearest letters; one
      // that becomes two (œ) or none (a CJK character) is refused
      {"text", "\xc5\x99\xc3\x81\xc3\xb8\xc5\x8d", {'r', 'A', 'o', 'o'}},  // ř Á ø ō
      {"text", "\xc5\x93\xe5\x9d\x82", {kOther, kOther}},                  // œ 坂
      {"text", "\xe2\x99\xaa", {kOther}},                            // ♪ is 0x0D: no key
      {"text", "\xf0\x9f\x98\x80x", {kOther, 'x'}},
      {"text",
       "\xff"
       "a",
       {kOther, 'a'}},
      // what only the Esc timeout completes
      {"timeout", "\x1b", {kEsc}, kAny, true},
      {"timeout", "\x1b\x1b", {kEsc, kEsc}, kAny, true},
      {"timeout", "\x1bO", {Alt('o')}, kAny, true},
      {"timeout", "\x1b[", {kEsc, '['}, kAny, true},
      {"timeout", "\x1b[1;", {kOther}, kAny, true},
      {"timeout", "a\xe2\x99", {'a', kOther}, kAny, true},
      {"timeout", "\x1b[A\x1b", {kUp, kEsc}, kAny, true},
  };
  return cases;
}

// Feeds the pieces in turn, taking keys after each; then the timeout if asked.
std::vector<int> Decode(const Case& c, const std::vector<std::string>& pieces) {
  // A fresh decoder for each run, so no partial state carries over from another case or cut.
  KeyDecoder d(OptionsFor(c.term));
  std::vector<int> keys;
  for (const std::string& piece : pieces) {
    d.Feed(piece);
    // Keys are drained after every piece, as a reader would, so a key must come out as soon as its
    // last byte arrives.
    for (int k = d.Next(); k != kNone; k = d.Next()) keys.push_back(k);
  }
  if (c.flush) {
    // A flush case must still be holding bytes before the timeout; this proves its keys really
    // waited for Flush.
    EXPECT_TRUE(d.HasPartial()) << c.who;
    d.Flush();
    for (int k = d.Next(); k != kNone; k = d.Next()) keys.push_back(k);
  }
  // Every case must leave nothing behind, whether or not it was flushed.
  EXPECT_FALSE(d.HasPartial()) << c.who;
  return keys;
}

// Escapes control and non-ASCII bytes as \xNN for the trace; Esc followed by [A prints as \x1b[A.
std::string Printable(const std::string& s) {
  std::string r;
  for (unsigned char ch : s) {
    if (ch < 0x20 || ch >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", ch);
      r += buf;
    } else {
      r += static_cast<char>(ch);
    }
  }
  return r;
}

TEST(KeyDecoder, TableWholeAndCutAtEveryByte) {
  for (const Case& c : Table()) {
    SCOPED_TRACE(std::string(c.who) + " " + Printable(c.bytes));
    // Every case is decoded three ways: whole, split into two at each possible point, and one byte
    // at a time. All three must give the same keys.
    EXPECT_EQ(Decode(c, {c.bytes}), c.keys);
    // Every single cut, and one byte at a time.
    for (size_t cut = 1; cut < c.bytes.size(); ++cut)
      EXPECT_EQ(Decode(c, {c.bytes.substr(0, cut), c.bytes.substr(cut)}), c.keys) << "cut " << cut;
    std::vector<std::string> bytes;
    for (char ch : c.bytes) bytes.emplace_back(1, ch);
    EXPECT_EQ(Decode(c, bytes), c.keys);
  }
}

// All cases for one term are joined into a single stream, to show the decoder ends each sequence
// exactly where it should.
TEST(KeyDecoder, SequencesInOneStreamDoNotRunTogether) {
  // kCtrlHErase is left out, so its one case is never joined with others.
  for (Term term : {kAny, kLinux, kRxvt}) {
    Case all{"stream", "", {}, term};
    for (const Case& c : Table()) {
      // Flush cases end on a partial sequence that would swallow the start of the next case.
      if (c.term != term || c.flush) continue;
      all.bytes += c.bytes;
      all.keys.insert(all.keys.end(), c.keys.begin(), c.keys.end());
    }
    EXPECT_EQ(Decode(all, {all.bytes}), all.keys);
  }
}

// A lone Esc gives no key until more bytes or Flush arrive, and a digit within that wait makes a
// function key.
TEST(KeyDecoder, NothingBeforeTheTimeoutForALoneEsc) {
  KeyDecoder d;
  d.Feed("\x1b");
  EXPECT_EQ(d.Next(), kNone);
  EXPECT_TRUE(d.HasPartial());
  d.Feed("2");  // within the timeout: Alt+2, the fallback for F2
  EXPECT_EQ(d.Next(), F(2));
  EXPECT_FALSE(d.HasPartial());
}

// These are the codes the decoder may return. The ranges are plain and extended bytes, the named
// keys, Ctrl and Alt letters, and F1 to F10 with and without Shift, plus the single special codes.
// One value inside the named-key range is left out.
bool Valid(int k) {
  return (k >= 32 && k <= 255) || (k >= kEsc && k <= kCtrlPgDn && k != 282) ||
         (k >= kCtrlA && k <= kCtrlA + 25) || (k >= kAltA && k <= kAltA + 25) ||
         (k >= kF1 && k <= kF1 + 9) || (k >= kShiftF1 && k <= kShiftF1 + 9) ||
         k == kCtrlBackslash || k == kBreak || k == kOther || k == kRedraw || k == kSuspend;
}

// A fixed seed makes every run feed the same bytes.
TEST(KeyDecoder, RandomBytesNeverCrashOrHangOrGiveStrayCodes) {
  std::mt19937 rng(20240601);
  std::vector<std::string> pieces;
  for (const Case& c : Table()) pieces.push_back(c.bytes);
  for (int round = 0; round < 10000; ++round) {
    // The rounds cycle through the default, Linux console and rxvt options; erase_is_ctrl_h is
    // never set here.
    KeyDecoder d({.linux_console = round % 3 == 1, .rxvt = round % 3 == 2});
    size_t fed = 0, keys = 0;
    for (int chunk = 0; chunk < 20; ++chunk) {
      std::string bytes;
      // Each chunk is made of one of three kinds: random bytes, bytes from the alphabet that
      // sequences are built from, or whole table cases. The chunk holds 0 to 11 items.
      const int kind = rng() % 3;
      for (int n = static_cast<int>(rng() % 12); n > 0; --n) {
        if (kind == 0) {
          bytes += static_cast<char>(rng() & 0xFF);
        } else if (kind == 1) {  // the bytes of sequences: Esc, [, O, digits, ; and finals
          // sizeof minus 1 leaves out the terminating nul, so it is never chosen.
          static const char kAlphabet[] = "\x1b[O0123456789;:~u$^@ABCDHFPQRSjkmZ?\x7f\r\xe2\x99";
          bytes += kAlphabet[rng() % (sizeof kAlphabet - 1)];
        } else {
          bytes += pieces[rng() % pieces.size()];
        }
      }
      d.Feed(bytes);
      fed += bytes.size();
      for (int k = d.Next(); k != kNone; k = d.Next()) {
        ASSERT_TRUE(Valid(k)) << k;
        // Every key must use at least one byte, so the keys never outnumber the bytes fed so far;
        // a stray repeat would break this.
        ASSERT_LE(++keys, fed);
      }
      // About one chunk in four is followed by the timeout, so partial sequences are also cut
      // short at random points.
      if (rng() % 4 == 0) {
        d.Flush();
        for (int k = d.Next(); k != kNone; k = d.Next()) {
          ASSERT_TRUE(Valid(k)) << k;
          ASSERT_LE(++keys, fed);
        }
        // After Flush, no partial sequence may remain.
        ASSERT_FALSE(d.HasPartial());
      }
    }
  }
}

}  // namespace
}  // namespace vox::platform
