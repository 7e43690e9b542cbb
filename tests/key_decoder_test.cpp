#include "report/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Decoded {
  std::vector<int> codes;  // every code ReadKey would return, in order
  bool waited = false;     // the last key needed the delay to end
};

// Feeds bytes as the terminal delivers them; at the end, the delay passes.
Decoded Decode(const std::string& bytes) {
  KeyDecoder decoder;
  Decoded out;
  auto take = [&](KeyPress key) {
    out.codes.push_back(key.code);
    if (key.second >= 0) out.codes.push_back(key.second);
  };
  bool pending = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    switch (decoder.Feed(static_cast<unsigned char>(bytes[i]))) {
      case KeyDecoder::Step::kMore:
        pending = true;
        break;
      case KeyDecoder::Step::kKey:
        take(decoder.key());
        pending = false;
        break;
      case KeyDecoder::Step::kKeyBefore:
        take(decoder.key());
        pending = false;
        --i;  // the byte begins the next key
        break;
      case KeyDecoder::Step::kSkip:
        pending = false;
        break;
    }
  }
  if (pending) {
    out.waited = true;
    if (decoder.Flush() == KeyDecoder::Step::kKey) take(decoder.key());
  }
  return out;
}

struct KeyCase {
  const char* label;
  std::string bytes;
  std::vector<int> codes;
  bool waits;
};

const KeyCase kCases[] = {
    {"letter", "x", {'x'}, false},
    {"d", "d", {'d'}, false},
    {"Enter", "\r", {13}, false},
    {"Ctrl-C", "\x03", {3}, false},
    {"Ctrl-Z", "\x1A", {0x1A}, false},
    {"Ctrl-backslash", "\x1C", {0x1C}, false},
    {"Backspace", "\x7F", {8}, false},
    {"Ctrl-@", std::string(1, '\0'), {0x00, 0x03}, false},
    {"Escape alone", "\x1B", {27}, true},
    {"Up", "\x1B[A", {0xE0, 0x48}, false},
    {"Down", "\x1B[B", {0xE0, 0x50}, false},
    {"Right", "\x1B[C", {0xE0, 0x4D}, false},
    {"Left", "\x1B[D", {0xE0, 0x4B}, false},
    {"Home", "\x1B[H", {0xE0, 0x47}, false},
    {"End", "\x1B[F", {0xE0, 0x4F}, false},
    {"Up, application mode", "\x1BOA", {0xE0, 0x48}, false},
    {"Home, vt220", "\x1B[1~", {0xE0, 0x47}, false},
    {"Insert", "\x1B[2~", {0xE0, 0x52}, false},
    {"Delete", "\x1B[3~", {0xE0, 0x53}, false},
    {"End, vt220", "\x1B[4~", {0xE0, 0x4F}, false},
    {"Page Up", "\x1B[5~", {0xE0, 0x49}, false},
    {"Page Down", "\x1B[6~", {0xE0, 0x51}, false},
    {"F1", "\x1BOP", {0x00, 0x3B}, false},
    {"F4", "\x1BOS", {0x00, 0x3E}, false},
    {"F5", "\x1B[15~", {0x00, 0x3F}, false},
    {"F6", "\x1B[17~", {0x00, 0x40}, false},
    {"F10", "\x1B[21~", {0x00, 0x44}, false},
    {"F11", "\x1B[23~", {0xE0, 0x85}, false},
    {"F12", "\x1B[24~", {0xE0, 0x86}, false},
    {"F1, Linux console", "\x1B[[A", {0x00, 0x3B}, false},
    {"Shift-Up", "\x1B[1;2A", {0xE0, 0x48}, false},
    {"Alt-Up", "\x1B[1;3A", {0x00, 0x98}, false},
    {"Ctrl-Up", "\x1B[1;5A", {0xE0, 0x8D}, false},
    {"Ctrl-Shift-Left", "\x1B[1;6D", {0xE0, 0x73}, false},
    {"Alt-Up, rxvt", "\x1B\x1B[A", {0x00, 0x98}, false},
    {"Shift-Up, rxvt", "\x1B[a", {0xE0, 0x48}, false},
    {"Ctrl-Up, rxvt", "\x1BOa", {0xE0, 0x8D}, false},
    {"Ctrl-Page Up", "\x1B[5;5~", {0xE0, 0x84}, false},
    {"Shift-Insert, rxvt", "\x1B[2$", {0xE0, 0x52}, false},
    {"Shift-F1", "\x1B[1;2P", {0x00, 0x54}, false},
    {"Ctrl-F5", "\x1B[15;5~", {0x00, 0x62}, false},
    {"Alt-F11", "\x1B[23;3~", {0xE0, 0x8B}, false},
    {"Shift-Tab gives Tab", "\x1B[Z", {'\t'}, false},
    {"keypad Enter", "\x1BOM", {13}, false},
    {"unknown CSI", "\x1B[99~", {0x00, 0x00}, false},
    {"unknown final", "\x1B[5X", {0x00, 0x00}, false},
    {"Alt-d",
     "\x1B"
     "d",
     {'d'},
     false},
    {"Alt-D",
     "\x1B"
     "D",
     {'D'},
     false},
    {"Alt-Escape", "\x1B\x1B", {27}, true},
    {"Alt-[ alone", "\x1B[", {'['}, true},
    {"Alt-O alone", "\x1BO", {'O'}, true},
    {"cut sequence", "\x1B[1;5", {0x00, 0x00}, true},
    {"Latin-1 letter", "\xC3\xA9", {0xE9}, false},
    {"Alt with a Latin-1 letter", "\x1B\xC3\xA9", {0xE9}, false},
    {"U+0164 is no d", "\xC5\xA4", {'?'}, false},
    {"euro sign", "\xE2\x82\xAC", {'?'}, false},
    {"emoji", "\xF0\x9F\x98\x80", {'?'}, false},
    {"stray byte", "\xFF", {0xFF}, false},
    {"lone continuation", "\x80", {0x80}, false},
    {"overlong lead", "\xC0\x80", {0xC0, 0x80}, false},
    {"surrogate", "\xED\xA0\x80", {0xED, 0xA0, 0x80}, false},
    {"cut UTF-8", "\xC3", {0xC3}, true},
    {"broken UTF-8 then a key", "\xC3x", {0xC3, 'x'}, false},
    {"SGR mouse report", "\x1B[<0;10;5Mx", {'x'}, false},
    {"SGR mouse release", "\x1B[<0;10;5mx", {'x'}, false},
    {"X10 mouse report", "\x1B[M !!x", {'x'}, false},
    {"focus in and out", "\x1B[I\x1B[Ox", {'x'}, false},
    {"two keys at once", "\x1B[A\x1B[B", {0xE0, 0x48, 0xE0, 0x50}, false},
    {"Escape then a sequence-like byte", "\x1B\x1Bx", {27, 'x'}, false},
    {"huge parameter", "\x1B[99999999999999999999~", {0x00, 0x00}, false},
    {"CSI far past 32 bytes", "\x1B[" + std::string(40, '7') + "~x", {0x00, 0x00, 'x'}, false},
    {"CSI of many parameters", "\x1B[" + std::string(300, ';') + "Ax", {0xE0, 0x48, 'x'}, false},
    {"SS3 far past 32 bytes", "\x1BO" + std::string(40, '5') + "Px", {0x00, 0x5E, 'x'}, false},
    {"X10 mouse report, large numbers", "\x1B[M\xFF\xFF\xFFx", {'x'}, false},
    {"urxvt mouse report", "\x1B[32;10;5Mx", {'x'}, false},
    {"SGR mouse report, larger numbers", "\x1B[<0;19;5Mx", {'x'}, false},
    {"SGR mouse report, huge numbers", "\x1B[<35;1234;5678Mx", {'x'}, false},
    {"Alt-Up, rxvt application mode", "\x1B\x1BOAx", {0x00, 0x98, 'x'}, false},
    {"Shift-F1, SS3 with a modifier", "\x1BO2Px", {0x00, 0x54, 'x'}, false},
    {"Ctrl-Shift-Insert, rxvt", "\x1B[2@x", {0xE0, 0x92, 'x'}, false},
};

TEST(KeyDecoder, Sequences) {
  for (const KeyCase& c : kCases) {
    Decoded d = Decode(c.bytes);
    EXPECT_EQ(d.codes, c.codes) << c.label;
    EXPECT_EQ(d.waited, c.waits) << c.label;
  }
}

TEST(KeyDecoder, NoKeyReadsAsDExceptD) {
  for (int cp = 0x80; cp < 0x800; ++cp) {
    std::string utf8 = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    Decoded d = Decode(utf8);
    ASSERT_EQ(d.codes.size(), 1u) << cp;
    EXPECT_EQ(d.codes[0], cp <= 0xFF ? cp : '?') << cp;
  }
}

}  // namespace
