/*
 * A recursive-descent JSON reader: ParseJson hands the text to a Parser whose offset i moves
 * forward as Value dispatches on the first non-blank character to an object, array, string,
 * literal or integer, recursing for members and items. Every error throws std::runtime_error
 * naming the offset reached. Once the top value is read, only blanks may follow it.
 */
#include "support/json.h"

#include <stdexcept>

namespace vox::test {
namespace {

struct Parser {
  std::string_view s;
  size_t i = 0;

  [[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string("JSON: ") + what + " at offset " + std::to_string(i));
  }
  void Blanks() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
  }
  // Skipping blanks before matching lets whitespace surround separators and closing brackets.
  bool Take(char c) {
    Blanks();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Take(c)) Fail("unexpected character");
  }
  // Encodes one code point in 1 to 4 bytes; example: 0xE9 becomes C3 A9.
  static void PutUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  // Reads exactly four hex digits in either case; example: "00e9" gives 233.
  unsigned Hex4() {
    if (i + 4 > s.size()) Fail("short \\u escape");
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s[i++];
      // Fail throws, so the 0 after it in the comma expression is never used.
      v = v * 16 + unsigned(c >= '0' && c <= '9'   ? c - '0'
                            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                   : (Fail("bad \\u escape"), 0));
    }
    return v;
  }
  std::string String() {
    Expect('"');
    std::string out;
    for (;;) {
      if (i >= s.size()) Fail("unterminated string");
      const char c = s[i++];
      if (c == '"') return out;
      // Anything other than a quote or backslash is copied as a raw byte, so UTF-8 already present
      // in the text passes through unchanged.
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i >= s.size()) Fail("unterminated escape");
      const char e = s[i++];
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = Hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && s.substr(i, 2) == "\\u") {
            i += 2;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (Hex4() - 0xDC00);
          }
          PutUtf8(out, cp);
          break;
        }
        default: Fail("unknown escape");
      }
    }
  }
  Json Value() {
    Blanks();
    if (i >= s.size()) Fail("value expected");
    Json v;
    const char c = s[i];
    if (c == '{') {
      ++i;
      v.type = Json::Type::Object;
      // An empty object or array returns at once, before any member or item is read.
      if (Take('}')) return v;
      do {
        Blanks();
        std::string key = String();
        Expect(':');
        // A repeated key replaces the earlier value, since the map keeps one entry per key.
        v.members[key] = Value();
      } while (Take(','));
      Expect('}');
    } else if (c == '[') {
      ++i;
      v.type = Json::Type::Array;
      if (Take(']')) return v;
      do v.items.push_back(Value());
      while (Take(','));
      Expect(']');
    } else if (c == '"') {
      v.type = Json::Type::String;
      v.text = String();
    } else if (s.substr(i, 4) == "true" || s.substr(i, 5) == "false") {
      v.type = Json::Type::Bool;
      // The first character tells true from false, and i then moves past 4 or 5 characters.
      v.boolean = c == 't';
      i += v.boolean ? 4 : 5;
    } else if (s.substr(i, 4) == "null") {
      // null only moves past the word; v keeps its default Null type.
      i += 4;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      v.type = Json::Type::Number;
      const bool neg = c == '-';
      if (neg) ++i;
      if (i >= s.size() || s[i] < '0' || s[i] > '9') Fail("digit expected");
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') v.number = v.number * 10 + (s[i++] - '0');
      if (neg) v.number = -v.number;
    } else {
      Fail("value expected");
    }
    return v;
  }
};

}  // namespace

Json ParseJson(std::string_view text) {
  Parser p{text};
  Json v = p.Value();
  p.Blanks();
  // Rejects anything but blanks after the top value, so two values in a row are an error.
  if (p.i != text.size()) p.Fail("text after the value");
  return v;
}

}  // namespace vox::test
