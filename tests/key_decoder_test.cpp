// The key decoder, the reader and the terminal's table, on bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "report/terminal/key_reader.h"
#include "tests/key_bytes.h"

namespace {

struct Decoded {
  std::vector<int> codes;  // every code ReadKey would return, in order
  bool waited = false;     // a key needed the delay to end
  int longest_delay = -1;  // the longest timed read asked for
};

Decoded DecodePieces(const std::vector<std::string>& pieces, const TermKeyTable* table = nullptr) {
  KeyBytes source(pieces);
  KeyReader reader(source, table);
  Decoded out;
  std::size_t size = 0;
  for (const std::string& p : pieces) size += p.size();
  for (KeyPress key = reader.Read(); key.code >= 0 && out.codes.size() < 4 * size + 8;
       key = reader.Read()) {
    out.codes.push_back(key.code);
    if (key.second >= 0) out.codes.push_back(key.second);
  }
  out.waited = source.timed_out;
  for (int t : source.timeouts) out.longest_delay = std::max(out.longest_delay, t);
  return out;
}

Decoded Decode(const std::string& bytes, const TermKeyTable* table = nullptr) {
  return DecodePieces({bytes}, table);
}

TermKeyTable Entry(const char* term) {
  TermKeyTable table;
  EXPECT_TRUE(LoadTerminfoKeys(term, -1, table)) << "no terminfo entry " << term;
  return table;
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
    {"Escape alone", "\033", {27}, true},
    {"Up", "\033[A", {0xE0, 0x48}, false},
    {"Down", "\033[B", {0xE0, 0x50}, false},
    {"Right", "\033[C", {0xE0, 0x4D}, false},
    {"Left", "\033[D", {0xE0, 0x4B}, false},
    {"Home", "\033[H", {0xE0, 0x47}, false},
    {"End", "\033[F", {0xE0, 0x4F}, false},
    {"Up, application mode", "\033OA", {0xE0, 0x48}, false},
    {"Home, vt220", "\033[1~", {0xE0, 0x47}, false},
    {"Insert", "\033[2~", {0xE0, 0x52}, false},
    {"Delete", "\033[3~", {0xE0, 0x53}, false},
    {"End, vt220", "\033[4~", {0xE0, 0x4F}, false},
    {"Page Up", "\033[5~", {0xE0, 0x49}, false},
    {"Page Down", "\033[6~", {0xE0, 0x51}, false},
    {"F1", "\033OP", {0x00, 0x3B}, false},
    {"F4", "\033OS", {0x00, 0x3E}, false},
    {"F5", "\033[15~", {0x00, 0x3F}, false},
    {"F6", "\033[17~", {0x00, 0x40}, false},
    {"F10", "\033[21~", {0x00, 0x44}, false},
    {"F11", "\033[23~", {0xE0, 0x85}, false},
    {"F12", "\033[24~", {0xE0, 0x86}, false},
    {"F1, Linux console", "\033[[A", {0x00, 0x3B}, false},
    {"Shift-Up", "\033[1;2A", {0xE0, 0x48}, false},
    {"Alt-Up", "\033[1;3A", {0x00, 0x98}, false},
    {"Ctrl-Up", "\033[1;5A", {0xE0, 0x8D}, false},
    {"Ctrl-Shift-Left", "\033[1;6D", {0xE0, 0x73}, false},
    {"Alt-Up, rxvt", "\033\033[A", {0x00, 0x98}, false},
    {"Shift-Up, rxvt", "\033[a", {0xE0, 0x48}, false},
    {"Ctrl-Up, rxvt", "\033Oa", {0xE0, 0x8D}, false},
    {"Ctrl-Page Up", "\033[5;5~", {0xE0, 0x84}, false},
    {"Shift-Insert, rxvt", "\033[2$", {0xE0, 0x52}, false},
    {"Shift-F1", "\033[1;2P", {0x00, 0x54}, false},
    {"Ctrl-F5", "\033[15;5~", {0x00, 0x62}, false},
    {"Alt-F11", "\033[23;3~", {0xE0, 0x8B}, false},
    {"Shift-Tab gives Tab", "\033[Z", {'\t'}, false},
    {"keypad Enter", "\033OM", {13}, false},
    {"keypad =", "\033OX", {'='}, false},
    {"keypad *", "\033Oj", {'*'}, false},
    {"keypad /", "\033Oo", {'/'}, false},
    {"keypad 0", "\033Op", {'0'}, false},
    {"keypad 8", "\033Ox", {'8'}, false},
    {"SS3 i is no keypad key", "\033Oi", {0x00, 0x00}, false},
    {"Home, rxvt", "\033[7~", {0xE0, 0x47}, false},
    {"End, rxvt", "\033[8~", {0xE0, 0x4F}, false},
    {"F1, rxvt", "\033[11~", {0x00, 0x3B}, false},
    {"CSI 16 ~ is no key", "\033[16~", {0x00, 0x00}, false},
    {"CSI 25 ~ is no key", "\033[25~", {0x00, 0x00}, false},
    {"unknown CSI", "\033[99~", {0x00, 0x00}, false},
    {"unknown final", "\033[5X", {0x00, 0x00}, false},
    {"Alt-d", "\033d", {'d'}, false},
    {"Alt-D", "\033D", {'D'}, false},
    {"Alt-Escape", "\033\033", {27}, true},
    {"Alt-[ alone", "\033[", {'['}, true},
    {"Alt-O alone", "\033O", {'O'}, true},
    {"cut sequence", "\033[1;5", {0x00, 0x00}, true},
    {"Latin-1 letter", "\xC3\xA9", {0xE9}, false},
    {"Alt with a Latin-1 letter", "\033\xC3\xA9", {0xE9}, false},
    {"U+0164 is no d", "\xC5\xA4", {'?'}, false},
    {"euro sign", "\xE2\x82\xAC", {'?'}, false},
    {"emoji", "\xF0\x9F\x98\x80", {'?'}, false},
    {"stray byte", "\xFF", {0xFF}, false},
    {"lone continuation", "\x80", {0x80}, false},
    {"overlong lead", "\xC0\x80", {0xC0, 0x80}, false},
    {"surrogate", "\xED\xA0\x80", {0xED, 0xA0, 0x80}, false},
    {"cut UTF-8", "\xC3", {0xC3}, true},
    {"broken UTF-8 then a key", "\xC3x", {0xC3, 'x'}, false},
    {"SGR mouse report", "\033[<0;10;5Mx", {'x'}, false},
    {"SGR mouse release", "\033[<0;10;5mx", {'x'}, false},
    {"X10 mouse report", "\033[M !!x", {'x'}, false},
    {"focus in and out", "\033[I\033[Ox", {'x'}, false},
    {"two keys at once", "\033[A\033[B", {0xE0, 0x48, 0xE0, 0x50}, false},
    {"Escape then a sequence-like byte", "\033\033x", {27, 'x'}, false},
    {"huge parameter", "\033[99999999999999999999~", {0x00, 0x00}, false},
    {"CSI far past 32 bytes", "\033[" + std::string(40, '7') + "~x", {0x00, 0x00, 'x'}, false},
    {"CSI of many parameters", "\033[" + std::string(300, ';') + "Ax", {0xE0, 0x48, 'x'}, false},
    {"SS3 far past 32 bytes", "\033O" + std::string(40, '5') + "Px", {0x00, 0x5E, 'x'}, false},
    {"X10 mouse report, large numbers", "\033[M\xFF\xFF\xFFx", {'x'}, false},
    {"urxvt mouse report", "\033[32;10;5Mx", {'x'}, false},
    {"SGR mouse report, larger numbers", "\033[<0;19;5Mx", {'x'}, false},
    {"SGR mouse report, huge numbers", "\033[<35;1234;5678Mx", {'x'}, false},
    {"Alt-Up, rxvt application mode", "\033\033OAx", {0x00, 0x98, 'x'}, false},
    {"Shift-F1, SS3 with a modifier", "\033O2Px", {0x00, 0x54, 'x'}, false},
    {"Ctrl-Shift-Insert, rxvt", "\033[2@x", {0xE0, 0x92, 'x'}, false},
    // Sequences a terminal or a paste can send, each consumed whole.
    {"CSI with an intermediate", "\033[ Ax", {0xE0, 0x48, 'x'}, false},
    {"CSI with a parameter and an intermediate", "\033[2 Ax", {0xE0, 0x48, 'x'}, false},
    {"CSI with the intermediate $", "\033[$Ax", {0xE0, 0x48, 'x'}, false},
    {"CSI with the intermediate /", "\033[/Ax", {0xE0, 0x48, 'x'}, false},
    {"a terminal's reply with a private marker", "\033[?1;2cx", {'x'}, false},
    {"SS3 with parameters", "\033O1;2Px", {0x00, 0x54, 'x'}, false},
    {"SS3 with a 9 before the final", "\033O9Px", {0x00, 0x68, 'x'}, false},
    {"SS3 with a 0 before the final", "\033O0Px", {0x00, 0x3B, 'x'}, false},
    {"Linux console ESC [ [ then Ctrl-Q", "\033[[\x11", {0x00, 0x00, 0x11}, false},
    {"Linux console ESC [ [ then 0xAA", "\033[[\xAA", {0x00, 0x00, 0xAA}, false},
    {"Up, 8-bit CSI", "\233Ax", {0xE0, 0x48, 'x'}, false},
    {"F6, 8-bit CSI", "\23317~x", {0x00, 0x40, 'x'}, false},
    {"F1, 8-bit SS3", "\x8FPx", {0x00, 0x3B, 'x'}, false},
    {"8-bit CSI alone", "\x9B", {0x9B}, true},
    {"8-bit SS3 alone", "\x8F", {0x8F}, true},
    // A colon is a parameter byte, and no modifier of SS3.
    {"focus report with an empty sub-parameter", "\033[:Ix", {'x'}, false},
    {"CSI with a colon and an intermediate", "\033[:$A", {0xE0, 0x48}, false},
    {"SS3 then a colon is Alt-O and a colon", "\033O:", {'O', ':'}, false},
    // Control strings: replies to another program's queries, passed over
    // to their terminator.
    {"OSC 11 reply ended by BEL", "\033]11;rgb:0000/0000/0000\x07x", {'x'}, false},
    {"OSC 11 reply ended by ST", "\033]11;rgb:ffff/ffff/dddd\033\\x", {'x'}, false},
    {"empty OSC", "\033]\x07x", {'x'}, false},
    {"DCS reply", "\033P1$r0m\033\\x", {'x'}, false},
    {"DCS ends only at ST, not at BEL", "\033Pq\x07d\033\\x", {'x'}, false},
    {"APC", "\033_Gi=1;OK\033\\x", {'x'}, false},
    {"PM", "\033^note\033\\x", {'x'}, false},
    {"SOS", "\033Xsos\033\\x", {'x'}, false},
    {"8-bit OSC ended by 8-bit ST", "\2350;title\x9Cx", {'x'}, false},
    {"8-bit OSC ended by BEL", "\2350;title\x07x", {'x'}, false},
    {"8-bit DCS ended by ESC \\", "\x90q\033\\x", {'x'}, false},
    {"8-bit APC, PM and SOS", "\237a\x9C\236b\x9C\230c\x9Cx", {'x'}, false},
    {"0x9C inside a 7-bit string is part of a character",
     "\033]2;\xE2\x80\234d\xE2\x80\x9D\x07x",
     {'x'},
     false},
    {"ESC in a string begins what follows", "\033]0;t\033[A", {0xE0, 0x48}, false},
    {"ESC in a string then d is Alt-d", "\033Pq\033d", {'d'}, false},
    {"ESC in a string then nothing ends it", "\033]0;t\033", {}, true},
    {"a cut string is passed over", "\033]11;rgb:00", {}, true},
    {"Alt-] alone", "\033]", {']'}, true},
    {"Alt-P alone", "\033P", {'P'}, true},
    {"Alt-_ alone", "\033_", {'_'}, true},
    {"Alt-^ alone", "\033^", {'^'}, true},
    {"Alt-X alone", "\033X", {'X'}, true},
    {"8-bit OSC alone", "\x9D", {0x9D}, true},
    {"8-bit DCS alone", "\x90", {0x90}, true},
    {"8-bit SOS alone", "\x98", {0x98}, true},
    {"8-bit PM alone", "\x9E", {0x9E}, true},
    {"8-bit APC alone", "\x9F", {0x9F}, true},
    // Without ESC before them, the introducers' bytes are characters.
    {"P", "P", {'P'}, false},
    {"X", "X", {'X'}, false},
    {"]", "]", {']'}, false},
    {"_", "_", {'_'}, false},
    {"^", "^", {'^'}, false},
    {"P then d", "Pd", {'P', 'd'}, false},
    // A byte that cannot go on with a sequence ends it, and begins the next key.
    {"Alt-[, Ctrl-_, M", "\033[\x1FM", {'[', 0x1F, 'M'}, false},
    {"Alt-O then /", "\033O/", {'O', '/'}, false},
    // The keyboard protocol's keys and xterm's modifyOtherKeys: the
    // character with its modifiers, as typed plain.
    {"protocol d", "\033[100u", {'d'}, false},
    {"protocol Alt-d", "\033[100;3u", {'d'}, false},
    {"protocol Shift-d", "\033[100;2u", {'D'}, false},
    {"protocol Shift-d with its shifted key", "\033[100:68;2u", {'D'}, false},
    {"protocol Shift-d with every field", "\033[100:68:100;2:1;68u", {'D'}, false},
    {"protocol D", "\033[68u", {'D'}, false},
    {"protocol Ctrl-d is Ctrl-D", "\033[100;5u", {0x04}, false},
    {"protocol Ctrl-Space is Ctrl-@", "\033[32;5u", {0x00, 0x03}, false},
    {"protocol Ctrl-3 is Escape", "\033[51;5u", {0x1B}, false},
    {"protocol Ctrl-/ is Ctrl-_", "\033[47;5u", {0x1F}, false},
    {"protocol Ctrl-8 is Backspace", "\033[56;5u", {0x08}, false},
    {"protocol Ctrl-1 is 1", "\033[49;5u", {'1'}, false},
    {"protocol Ctrl-[ is Escape", "\033[91;5u", {0x1B}, false},
    {"protocol d with Caps Lock on", "\033[100;65u", {'d'}, false},
    {"protocol d with Num Lock on", "\033[100;129u", {'d'}, false},
    {"protocol d repeated is a press", "\033[100;1:2u", {'d'}, false},
    {"protocol d released is passed over", "\033[100;1:3ux", {'x'}, false},
    {"protocol release with a base-layout key", "\033[1074::100;1:3ux", {'x'}, false},
    {"protocol release with its text", "\033[100;1:3;100ux", {'x'}, false},
    {"protocol release with every field", "\033[1092:1060:97;2:3;1060ux", {'x'}, false},
    {"protocol Enter", "\033[13u", {13}, false},
    {"protocol Tab", "\033[9u", {9}, false},
    {"protocol Shift-Tab", "\033[9;2u", {9}, false},
    {"protocol Backspace", "\033[127u", {8}, false},
    {"protocol Escape", "\033[27u", {27}, false},
    {"protocol Latin-1 letter", "\033[233u", {0xE9}, false},
    {"protocol euro sign", "\033[8364u", {'?'}, false},
    {"protocol Left Shift alone", "\033[57441;2ux", {'x'}, false},
    {"protocol ISO Level 5 Shift alone", "\033[57454ux", {'x'}, false},
    {"protocol Caps Lock alone", "\033[57358;65ux", {'x'}, false},
    {"protocol Num Lock alone", "\033[57360ux", {'x'}, false},
    // Each end of the ranges passed over, and the keys next to them.
    {"protocol 57357, below Caps Lock", "\033[57357u", {0x00, 0x00}, false},
    {"protocol Scroll Lock alone", "\033[57359ux", {'x'}, false},
    {"protocol Print Screen", "\033[57361u", {0x00, 0x00}, false},
    {"protocol Mute", "\033[57440u", {0x00, 0x00}, false},
    {"protocol Left Shift, the first modifier", "\033[57441ux", {'x'}, false},
    {"protocol 57455, past ISO Level 5 Shift", "\033[57455u", {0x00, 0x00}, false},
    {"protocol keypad 0", "\033[57399u", {'0'}, false},
    {"protocol keypad Enter", "\033[57414u", {13}, false},
    {"protocol keypad separator", "\033[57416u", {','}, false},
    {"protocol keypad Left", "\033[57417u", {0xE0, 0x4B}, false},
    {"protocol keypad Ctrl-Home", "\033[57423;5u", {0xE0, 0x77}, false},
    {"protocol keypad Begin", "\033[57427~", {0x00, 0x00}, false},
    {"protocol F13", "\033[57376u", {0x00, 0x00}, false},
    {"protocol media key", "\033[57428u", {0x00, 0x00}, false},
    {"protocol Up released is passed over", "\033[1;1:3Ax", {'x'}, false},
    {"protocol Ctrl-Up released is passed over", "\033[1;5:3Ax", {'x'}, false},
    {"protocol Page Up released is passed over", "\033[5;1:3~x", {'x'}, false},
    {"protocol Up repeated", "\033[1;1:2A", {0xE0, 0x48}, false},
    {"Up with Caps Lock on", "\033[1;65A", {0xE0, 0x48}, false},
    {"Ctrl-Up with Num Lock on", "\033[1;133A", {0xE0, 0x8D}, false},
    {"modifyOtherKeys Alt-d", "\033[27;3;100~", {'d'}, false},
    {"modifyOtherKeys Shift-D", "\033[27;2;68~", {'D'}, false},
    {"modifyOtherKeys Ctrl-d", "\033[27;5;100~", {0x04}, false},
    {"modifyOtherKeys Ctrl-Enter", "\033[27;5;13~", {13}, false},
    // rxvt's Shift final after one parameter; elsewhere $ is an
    // intermediate byte.
    {"Shift-Delete, rxvt", "\033[3$x", {0xE0, 0x53, 'x'}, false},
    {"$ after two parameters", "\033[3;2$~x", {0xE0, 0x53, 'x'}, false},
    // A paste is one key press that lists nothing, its text dropped.
    {"bracketed paste", "\033[200~ls -l\r\033[201~x", {0x00, 0x00, 'x'}, false},
    {"bracketed paste of a d", "\033[200~d\033[201~", {0x00, 0x00}, false},
    {"bracketed paste with escapes",
     "\033[200~\033\033[A\033[20\033[201~x",
     {0x00, 0x00, 'x'},
     false},
    {"bracketed paste cut short", "\033[200~ls", {0x00, 0x00}, true},
    // Its end without the ESC is text.
    {"paste opening with [201~", "\033[200~[201~ls\r\033[201~x", {0x00, 0x00, 'x'}, false},
    {"paste holding [201~", "\033[200~ls [201~\r\033[201~x", {0x00, 0x00, 'x'}, false},
    // A paste begun with the byte 0x9B ends with it or with ESC [; in one
    // begun with ESC [, 0x9B is part of a character (U+00DB is C3 9B).
    {"8-bit paste ended by the byte 0x9B", "\233200~ls\233201~x", {0x00, 0x00, 'x'}, false},
    {"8-bit paste ended by ESC [", "\233200~ls\033[201~x", {0x00, 0x00, 'x'}, false},
    {"paste holding U+00DB and 201~", "\033[200~\xC3\233201~x\033[201~y", {0x00, 0x00, 'y'}, false},
    {"CSI 200 ~ with a modifier is no paste", "\033[200;2~x", {0x00, 0x00, 'x'}, false},
};

// Mouse and focus reports, as the decoder's header comment lists them:
// passed over (the wait goes on, and the next key is read), or unknown keys,
// which end a wait.
TEST(KeyDecoder, Reports) {
  const struct {
    const char* label;
    std::string bytes;
    bool key;  // an extended key rather than passed over
  } cases[] = {
      {"X10 mouse report", "\033[M !\"", false},
      {"SGR mouse press", "\033[<0;12;7M", false},
      {"SGR mouse release", "\033[<0;12;7m", false},
      {"urxvt mouse report", "\033[32;12;7M", false},
      {"mouse report with a colon", "\033[1:2M", false},
      {"focus in", "\033[I", false},
      {"focus out", "\033[O", false},
      // Read to its final byte, and no X10 report's bytes taken after it.
      {"private marker before M", "\033[?M", false},
      {"CSI 5 m", "\033[5m", true},
      // Replies to another program's queries, which the terminal may send
      // after that program has gone.
      {"DA1", "\033[?62;22c", false},
      {"DA2", "\033[>0;276;0c", false},
      {"DECXCPR", "\033[?12;40R", false},
      {"the keyboard protocol's flags", "\033[?31u", false},
      {"theme report", "\033[?997;1n", false},
      {"status report", "\033[0n", false},
      {"window size report", "\033[8;24;80t", false},
      {"in-band resize", "\033[48;24;80;480;800t", false},
      {"DECREQTPARM's report", "\033[2;1;1;112;112;1;0x", false},
      {"cell size report", "\033[6;16;8t", false},
      {"DEC mode report", "\033[?2026;1$y", false},
      {"ANSI mode report", "\033[4;2$y", false},
      {"cursor position report", "\033[12;40R", false},
      {"cursor position report at home", "\033[1;1R", false},
      {"SCO's keys with no parameter: CSI n", "\033[n", true},
      {"CSI t", "\033[t", true},
      {"CSI x", "\033[x", true},
      {"CSI R", "\033[R", true},
      // A report of row 1 that cannot be told from xterm's modified F3.
      {"Shift-F3", "\033[1;2R", true},
      // mintty's Ctrl digits: 4 and 8 take a report's finals, 0 does not.
      {"mintty Ctrl-0", "\033[1;5p", true},
      {"mintty Ctrl-4", "\033[1;5t", true},
      {"mintty Ctrl-Shift-4", "\033[1;6t", true},
      {"mintty Ctrl-Alt-4", "\033[1;7t", true},
      {"mintty Ctrl-Shift-Alt-4", "\033[1;8t", true},
      {"mintty Ctrl-8", "\033[1;5x", true},
      {"mintty Ctrl-Shift-8", "\033[1;6x", true},
      {"mintty Ctrl-Alt-8", "\033[1;7x", true},
      {"mintty Ctrl-Shift-Alt-8", "\033[1;8x", true},
  };
  for (const auto& c : cases) {
    Decoded d = Decode(c.bytes + "x");
    if (c.key) {
      ASSERT_EQ(d.codes.size(), 3u) << testing::PrintToString(c.bytes);
      EXPECT_EQ(d.codes[2], 'x') << testing::PrintToString(c.bytes);
    } else {
      EXPECT_EQ(d.codes, std::vector<int>{'x'}) << testing::PrintToString(c.bytes);
    }
  }
}

TEST(KeyDecoder, Sequences) {
  for (const KeyCase& c : kCases) {
    Decoded d = Decode(c.bytes);
    EXPECT_EQ(d.codes, c.codes) << c.label;
    EXPECT_EQ(d.waited, c.waits) << c.label;
  }
}

TermKeyTable Table(const std::vector<std::pair<const char*, std::string>>& keys) {
  TermKeyTable table;
  for (const auto& [name, bytes] : keys) AddTermKey(table, name, bytes.c_str());
  return table;
}

// The terminal's own strings, as its terminfo entry lists them, are keys
// whatever ECMA-48 would make of them; the rest is read as before.
TEST(KeyReader, TerminalKeyStrings) {
  const TermKeyTable vt52 = Table({{"kcuu1", "\033A"}, {"kcub1", "\033D"}, {"kf1", "\033P"}});
  const TermKeyTable sco = Table({{"kf1", "\033[M"},
                                  {"kf3", "\033[O"},
                                  {"kf4", "\033[P"},
                                  {"kpp", "\033[I"},
                                  {"kcuu1", "\033[A"}});
  const TermKeyTable wy50 = Table({{"kf1", "\x01@\r"}, {"kf2", "\001A\r"}});
  const TermKeyTable prefix = Table({{"kf0", "\033["}, {"kcuu1", "\033[A"}});
  const TermKeyTable vt52_8bit = Table({{"kcuu1", "\233A"}});
  const struct {
    const char* label;
    const TermKeyTable* table;
    std::string bytes;
    std::vector<int> codes;
    bool waits;
  } cases[] = {
      {"vt52 Left is no Alt-D", &vt52, "\033D", {0xE0, 0x4B}, false},
      {"vt52 Up", &vt52, "\033Ax", {0xE0, 0x48, 'x'}, false},
      {"vt52, Alt-d still lists", &vt52, "\033d", {'d'}, false},
      {"vt52, Escape alone waits once", &vt52, "\033", {27}, true},
      // An X10 report would go on from it: F1 waits the delay for it, and
      // what follows, being none, is given back.
      {"SCO F1 is no mouse report", &sco, "\033[Mx", {0x00, 0x3B, 'x'}, true},
      {"SCO F3 is no focus report", &sco, "\033[O", {0x00, 0x3D}, false},
      {"SCO Page Up is no focus report", &sco, "\033[I", {0xE0, 0x49}, false},
      {"SCO F4 by its name, not ECMA-48's F1", &sco, "\033[P", {0x00, 0x3E}, false},
      {"SCO, an SGR report still skipped", &sco, "\033[<0;1;2Mx", {'x'}, false},
      {"wy50 F1 leaves nothing", &wy50, "\x01@\rx", {0x00, 0x3B, 'x'}, false},
      {"wy50 F2", &wy50, "\001A\r", {0x00, 0x3C}, false},
      {"wy50, a failed match gives its bytes back", &wy50, "\x01@x", {0x01, '@', 'x'}, false},
      {"wy50, Ctrl-A alone waits once", &wy50, "\x01", {0x01}, true},
      {"the start of a longer string waits for it", &prefix, "\033[", {0x00, 0x00}, true},
      {"the longer string wins", &prefix, "\033[A", {0xE0, 0x48}, false},
      {"a whole string that only begins a sequence, then the sequence's end",
       &prefix,
       "\033[Bx",
       {0xE0, 0x50, 'x'},
       false},
      {"a whole string that only begins a sequence, then no sequence",
       &prefix,
       "\033[\x01",
       {0x00, 0x00, 0x01},
       false},
      {"a whole string that only begins a sequence, then a report",
       &prefix,
       "\033[<0;1;2Mx",
       {0x00, 0x00, '<', '0', ';', '1', ';', '2', 'M', 'x'},
       false},
      // Longer than what can be given back: read on as the decoder reads it,
      // a report passed over, and the next key is the table's again.
      {"a whole string that only begins a sequence, then a long report",
       &prefix,
       "\033[<35;1234;5678;9999M\033[",
       {0x00, 0x00},
       true},
      {"8-bit Up", &vt52_8bit, "\233Ax", {0xE0, 0x48, 'x'}, false},
  };
  for (const auto& c : cases) {
    Decoded d = Decode(c.bytes, c.table);
    EXPECT_EQ(d.codes, c.codes) << c.label;
    EXPECT_EQ(d.waited, c.waits) << c.label;
  }
}

// Bytes given back after a failed match are read before those still to be
// read again from an earlier give-back.
TEST(KeyReader, BytesGivenBackKeepTheirOrder) {
  const TermKeyTable t = Table({{"kf1", "\x01\x02\x03\x05"}, {"kf2", "\x02\x04"}});
  EXPECT_EQ(Decode("\x01\x02\x03\x04", &t).codes, (std::vector<int>{1, 2, 3, 4}));
}

// Under an entry that is not the terminal's, a string of the entry that is
// only the start of an ECMA-48 sequence does not cut the terminal's key.
TEST(KeyReader, AStringThatBeginsASequenceCutsNoKey) {
  const TermKeyTable att4418 = Entry("att4418");      // kent is ESC [
  const TermKeyTable adds200 = Entry("adds200");      // kcbt is ESC O
  const TermKeyTable ansi80x25 = Entry("ansi80x25");  // kf42 is ESC [ [
  const TermKeyTable ibm3151 = Entry("ibm3151");      // kf4 is ESC d CR, kich1 ESC P SP BS
  const TermKeyTable vt52 = Entry("vt52");            // kf1 is ESC P
  const TermKeyTable intext2 = Entry("intext2");      // kf1 is ESC P CR
  const TermKeyTable wy75 = Entry("wy75");            // kf1 is CSI ? 5 i
  const TermKeyTable scoansi = Entry("scoansi");      // kf28 is CSI n
  const TermKeyTable amiga_vnc = Entry("amiga-vnc");  // khlp is CSI ? ~
  const TermKeyTable mach = Entry("mach");            // kdch1 is ESC [ 9
  const TermKeyTable ncsa = Entry("ncsa");            // kf2 is ESC [ 18
  const TermKeyTable ofcons = Entry("ofcons");        // knp is CSI /
  const std::string insert = "\033P \b";
  const struct {
    const char* label;
    const TermKeyTable* table;
    std::vector<std::string> pieces;
    std::vector<int> codes;
  } cases[] = {
      {"att4418, xterm's F5", &att4418, {"\033[15~"}, {0x00, 0x3F}},
      {"att4418, its own Enter", &att4418, {"\033["}, {'\r'}},
      {"att4418, its Enter, a pause, then x", &att4418, {"\033[", "x"}, {'\r', 'x'}},
      {"att4418, Down", &att4418, {"\033[Bx"}, {0xE0, 0x50, 'x'}},
      {"adds200, SS3 Up", &adds200, {"\033OA"}, {0xE0, 0x48}},
      {"adds200, SS3 F1", &adds200, {"\033OP"}, {0x00, 0x3B}},
      {"adds200, its own Shift-Tab", &adds200, {"\033O"}, {'\t'}},
      {"ansi80x25, the Linux console's F1", &ansi80x25, {"\033[[A"}, {0x00, 0x3B}},
      {"ansi80x25, the Linux console's F5", &ansi80x25, {"\033[[E"}, {0x00, 0x3F}},
      {"ibm3151, Alt-d, a pause, Alt-d", &ibm3151, {"\033d", "\033d"}, {'d', 'd'}},
      // A string that opens a control string is the key at once: what
      // follows could only make it a reply.
      {"vt52, PF1 then Left at once", &vt52, {"\033P\033D"}, {0x00, 0x3B, 0xE0, 0x4B}},
      {"vt52, PF1 then x, y, z", &vt52, {"\033Pxyz"}, {0x00, 0x3B, 'x', 'y', 'z'}},
      {"ibm3151, Insert alone", &ibm3151, {insert}, {0xE0, 0x52}},
      {"ibm3151, Insert held down",
       &ibm3151,
       {insert, insert, insert, insert, insert, insert},
       {0xE0, 0x52, 0xE0, 0x52, 0xE0, 0x52, 0xE0, 0x52, 0xE0, 0x52, 0xE0, 0x52}},
      {"intext2, F1 then x at once", &intext2, {"\033P\rx"}, {0x00, 0x3B, 'x'}},
      // A whole string of the entry is its key, whatever reply it looks like.
      {"wy75, F1", &wy75, {"\033[?5ix"}, {0x00, 0x3B, 'x'}},
      {"scoansi, F28", &scoansi, {"\033[nx"}, {0x00, 0x00, 'x'}},
      {"amiga-vnc, Help", &amiga_vnc, {"\033[?~x"}, {0x00, 0x00, 'x'}},
      // A whole string of the entry that holds parameters is its key after
      // the key delay, not the string delay of a reply cut short.
      {"mach, Delete", &mach, {"\033[9"}, {0xE0, 0x53}},
      {"ncsa, F2", &ncsa, {"\033[18"}, {0x00, 0x3C}},
      {"att4418, Clear", &att4418, {"\033[%%"}, {0x00, 0x00}},
      {"ofcons, Page Down", &ofcons, {"\233/"}, {0xE0, 0x51}},
  };
  for (const auto& c : cases) {
    Decoded d = DecodePieces(c.pieces, c.table);
    EXPECT_EQ(d.codes, c.codes) << c.label;
    EXPECT_LE(d.longest_delay, KeyReader::kSequenceDelayMs) << c.label;
  }
}

// The delay is waited once, after the last byte, and is exactly 100 ms;
// a control string's bytes may come a second apart.
TEST(KeyReader, TheDelayIsWaitedOnce) {
  const TermKeyTable xterm = Entry("xterm");
  const TermKeyTable wy50 = Entry("wy50");
  const struct {
    const char* label;
    const TermKeyTable* table;
    std::string bytes;
    std::vector<int> timeouts;
  } cases[] = {
      {"Escape, TERM unset", nullptr, "\033", {-1, 100}},
      {"Escape, TERM=xterm", &xterm, "\033", {-1, 100}},
      {"Escape, TERM=wy50", &wy50, "\033", {-1, 100}},
      {"Up, TERM=xterm", &xterm, "\033[A", {-1, 100, 100}},
      // Passed over; the wait goes on.
      {"a cut OSC", nullptr, "\033]1", {-1, 100, 100, 1000, -1}},
      // One key, once its end has come or a second has passed without it.
      {"a cut paste", nullptr, "\033[200~ab", {-1, 100, 100, 100, 100, 100, 1000, 1000, 1000}},
      // A CSI with a parameter waits the key delay, then on to the string
      // delay, once in all however the table and the decoder share it.
      {"a cut CSI, TERM unset", nullptr, "\033[1", {-1, 100, 100, 100, 900}},
      {"a cut CSI, TERM=xterm", &xterm, "\033[1", {-1, 100, 100, 100, 900}},
      {"a cut DA1", nullptr, "\033[?62;", {-1, 100, 100, 100, 100, 100, 100, 900}},
      {"Alt-[ alone", nullptr, "\033[", {-1, 100, 100}},
      {"an OSC cut at its ESC", nullptr, "\033]1\033", {-1, 100, 100, 1000, 1000, -1}},
  };
  for (const auto& c : cases) {
    KeyBytes source({c.bytes});
    KeyReader reader(source, c.table);
    reader.Read();
    EXPECT_EQ(source.timeouts, c.timeouts) << c.label;
  }
}

// Replies and pastes as a slow link delivers them: a pause inside a
// control string, at its closing ESC, or inside a CSI's parameters is no
// key, up to the string delay; a pause past it ends what was cut as one
// key, and what follows is read afresh.
TEST(KeyReader, PausesInsideRepliesAndPastes) {
  const TermKeyTable xterm = Entry("xterm");
  const std::string paste = "\033[200~ls -l\r\033[201~";
  const struct {
    const char* label;
    std::vector<std::string> pieces;
    int pause_ms;  // between the pieces
    std::vector<int> codes;
  } cases[] = {
      {"OSC 11 cut at its ESC, 0.3 s", {"\033]11;rgb:0000/0000/0000\033", "\\d"}, 300, {'d'}},
      {"OSC 11 cut at its ESC, 0.7 s", {"\033]11;rgb:0000/0000/0000\033", "\\d"}, 700, {'d'}},
      {"XTVERSION cut at its ESC", {"\033P>|xterm(379)\033", "\\d"}, 300, {'d'}},
      {"DECRQSS reply cut at its ESC", {"\033P1$r0m\033", "\\d"}, 700, {'d'}},
      {"APC cut at its ESC", {"\033_Gi=1;OK\033", "\\d"}, 700, {'d'}},
      {"urxvt's reply ended by ESC alone", {"\033]4;1;rgb:cdcd/0000/0000\033", "d"}, 1500, {'d'}},
      {"OSC cut inside, 0.7 s", {"\033]11;rgb:00", "00/0000/0000\007d"}, 700, {'d'}},
      {"DA1 cut in its parameters", {"\033[?62;", "22cd"}, 300, {'d'}},
      {"DA1 cut after its marker", {"\033[?", "62;22cd"}, 700, {'d'}},
      {"CPR cut in its row", {"\033[1", "2;40Rd"}, 300, {'d'}},
      {"DA1 cut past the string delay", {"\033[?62;", "22c"}, 1500, {0x00, 0x00, '2', '2', 'c'}},
      {"paste cut in its opening marker", {"\033[2", paste.substr(3)}, 300, {0x00, 0x00}},
      {"paste cut after its opening marker's digits",
       {"\033[200", paste.substr(5)},
       700,
       {0x00, 0x00}},
      {"paste cut at its closing ESC", {"\033[200~ls -l\r\033", "[201~"}, 700, {0x00, 0x00}},
      {"paste cut in its closing marker",
       {"\033[200~ls -l\r\033[20", "1~x"},
       700,
       {0x00, 0x00, 'x'}},
      // Typed, not sent: these keep the key delay.
      {"Alt-] then x", {"\033]", "x"}, 300, {']', 'x'}},
      {"Alt-P then x", {"\033P", "x"}, 300, {'P', 'x'}},
      {"Alt-[ then 1", {"\033[", "1"}, 300, {'[', '1'}},
      {"Alt-O then 1", {"\033O", "1"}, 300, {'O', '1'}},
      {"Escape then d", {"\033", "d"}, 300, {27, 'd'}},
      {"Up, then d", {"\033[A", "d"}, 300, {0xE0, 0x48, 'd'}},
      {"SS3 with a modifier cut", {"\033O2", "P"}, 300, {0x00, 0x00, 'P'}},
      {"X10 mouse report cut", {"\033[M ", "!!d"}, 300, {'!', '!', 'd'}},
  };
  for (const TermKeyTable* table : {static_cast<const TermKeyTable*>(nullptr), &xterm}) {
    for (const auto& c : cases) {
      KeyBytes source(c.pieces, std::vector<int>{c.pause_ms});
      KeyReader reader(source, table);
      std::vector<int> codes;
      for (KeyPress key = reader.Read(); key.code >= 0 && codes.size() < 64; key = reader.Read()) {
        codes.push_back(key.code);
        if (key.second >= 0) codes.push_back(key.second);
      }
      EXPECT_EQ(codes, c.codes) << c.label << (table ? ", TERM=xterm" : ", TERM unset");
      EXPECT_TRUE(source.AllRead()) << c.label;
    }
  }
  // The table waits as the decoder does: a string of its own with
  // parameters, cut so, is still its key, not what ECMA-48 reads in it.
  const TermKeyTable own = Table({{"kf1", "\033[5;9z"}});
  for (int pause_ms : {300, 700}) {
    KeyBytes source({"\033[5", ";9z"}, std::vector<int>{pause_ms});
    KeyReader reader(source, &own);
    KeyPress key = reader.Read();
    EXPECT_EQ(std::vector<int>({key.code, key.second}), std::vector<int>({0x00, 0x3B})) << pause_ms;
  }
}

TEST(TermKeys, TerminalKeyTable) {
  // The longest string the table keeps, and one byte more.
  EXPECT_EQ(Table({{"kf1", std::string(16, '\x01')}}).count, 1);
  EXPECT_EQ(Table({{"kf1", std::string(17, '\x01')}}).count, 0);
  // A single byte stays a character: Backspace and Ctrl-Z keep their codes.
  EXPECT_EQ(Table({{"kbs", "\x7F"}, {"kspd", "\x1A"}}).count, 0);
  // Two names of one string: the one with a console key wins, whatever the order.
  for (bool home_first : {true, false}) {
    TermKeyTable t = home_first ? Table({{"khome", "\033[7~"}, {"ka1", "\033[7~"}})
                                : Table({{"ka1", "\033[7~"}, {"khome", "\033[7~"}});
    ASSERT_EQ(t.count, 1);
    EXPECT_EQ(t.keys[0].press.code, 0xE0);
    EXPECT_EQ(t.keys[0].press.second, 0x47);
  }
  // Among names without one, the first added.
  TermKeyTable t = Table({{"kri", "\033[1;2A"}, {"kUP", "\033[1;2A"}});
  ASSERT_EQ(t.count, 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(t.keys[0].bytes), "\033[1;2A");
  // A name without a console key: ECMA-48's reading where it names a key,
  // else an unknown key.
  const struct {
    const char* name;
    std::string bytes;
    std::vector<int> codes;
  } cases[] = {
      {"kf13", "\033[1;2P", {0x00, 0x54}}, {"kDC", "\033[3;2~", {0xE0, 0x53}},
      {"kri", "\033[1;2A", {0xE0, 0x48}},  {"kcbt", "\033[Z", {'\t'}},
      {"kent", "\033OM", {'\r'}},          {"kb2", "\033OE", {0x00, 0x4C}},
      {"kLFT", "\033d", {0xE0, 0x4B}},     {"kich1", "\033d", {0xE0, 0x52}},
      {"khlp", "\033d", {0x00, 0x00}},     {"kf21", "\001K\r", {0x00, 0x00}},
  };
  for (const auto& c : cases) {
    TermKeyTable one = Table({{c.name, c.bytes}});
    EXPECT_EQ(Decode(c.bytes, &one).codes, c.codes) << c.name;
  }
}

// Under xterm's own entry the ECMA-48 codes stay: Shift-F1 is 00 54, and
// focus and mouse reports are still passed over.
TEST(KeyReader, XtermEntryKeepsTheCodes) {
  TermKeyTable xterm;
  ASSERT_TRUE(LoadTerminfoKeys("xterm", -1, xterm));
  ASSERT_GT(xterm.count, 10);
  for (const KeyCase& c : kCases) {
    Decoded d = Decode(c.bytes, &xterm);
    EXPECT_EQ(d.codes, c.codes) << c.label;
  }
}

// Whether these bytes begin a CSI or SS3 sequence that more bytes could
// still make a key of; a control string begun is no such start.
bool BeginsASequence(const std::string& bytes) {
  KeyDecoder decoder;
  for (char b : bytes) {
    if (decoder.Feed(static_cast<unsigned char>(b)) != KeyDecoder::Step::kMore) return false;
  }
  return decoder.InSequence();
}

std::set<std::string> InstalledTerminfoNames() {
  std::set<std::string> names;
  for (const char* dir : {"/lib/terminfo", "/usr/share/terminfo", "/etc/terminfo"}) {
    std::error_code e;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, e);
         !e && it != std::filesystem::recursive_directory_iterator(); it.increment(e))
      if (!it->is_directory()) names.insert(it->path().filename().string());
  }
  return names;
}

std::string StringOf(const TermKey& k) {
  return std::string(reinterpret_cast<const char*>(k.bytes), static_cast<std::size_t>(k.length));
}

// Every entry of the installed terminfo database, each with its own table:
// each key string, typed whole, is one key, and none lists. It ends on its
// last byte, or on the delay where it is the start of a longer string of the
// same entry or of a CSI or SS3 sequence; never on a control string's
// longer delay (vt52's PF1 is ESC P, ibm3151's Insert ESC P SP BS).
TEST(KeyReader, EveryTerminfoEntry) {
  std::set<std::string> names = InstalledTerminfoNames();
  ASSERT_GT(names.size(), 30u) << "no terminfo database";
  int entries = 0, strings = 0;
  for (const std::string& name : names) {
    TermKeyTable table;
    if (!LoadTerminfoKeys(name.c_str(), -1, table)) continue;
    ++entries;
    ASSERT_LT(table.count, kMaxTermKeys) << name << ": the table is full";
    for (int i = 0; i < table.count; ++i) {
      const TermKey& k = table.keys[i];
      std::string bytes = StringOf(k);
      bool starts_longer = false;
      for (int j = 0; j < table.count; ++j) {
        starts_longer |= table.keys[j].length > k.length &&
                         std::memcmp(table.keys[j].bytes, k.bytes, k.length) == 0;
      }
      Decoded d = Decode(bytes, &table);
      ++strings;
      SCOPED_TRACE(name + " " + testing::PrintToString(bytes));
      ASSERT_FALSE(d.codes.empty());
      bool extended = d.codes[0] == 0x00 || d.codes[0] == 0xE0;
      EXPECT_EQ(d.codes.size(), extended ? 2u : 1u) << "more than one key";
      EXPECT_NE(d.codes[0] & 0xDF, 'D') << "lists";
      EXPECT_EQ(d.waited, starts_longer || BeginsASequence(bytes));
      EXPECT_LE(d.longest_delay, KeyReader::kSequenceDelayMs);
    }
  }
  RecordProperty("entries", entries);
  RecordProperty("strings", strings);
  EXPECT_GT(strings, 100);
}

// The keys that xterm, rxvt-unicode and the Linux console send, and their
// modified forms, read under every installed entry's table, as when TERM
// names another terminal: each is one key, with nothing left.
TEST(KeyReader, EcmaKeysUnderEveryTerminfoEntry) {
  std::set<std::string> keys;
  for (const char* term : {"xterm", "rxvt-unicode", "linux"}) {
    TermKeyTable own = Entry(term);
    for (int i = 0; i < own.count; ++i) {
      std::string bytes = StringOf(own.keys[i]);
      if (bytes[0] == '\033' && bytes.size() > 2 && (bytes[1] == '[' || bytes[1] == 'O'))
        keys.insert(bytes);
    }
  }
  for (int m = 2; m <= 8; ++m) {
    std::string mod = std::to_string(m);
    for (char final : std::string("ABCDHFPQRS")) keys.insert("\033[1;" + mod + final);
    for (int n : {2, 3, 5, 6, 15, 17, 18, 19, 20, 21, 23, 24})
      keys.insert("\033[" + std::to_string(n) + ";" + mod + "~");
  }
  for (int n : {2, 3, 5, 6, 7, 8, 11, 15, 17, 24})
    for (char final : std::string("$^@")) keys.insert("\033[" + std::to_string(n) + final);
  for (char final : std::string("abcd")) {
    keys.insert(std::string("\033[") + final);
    keys.insert(std::string("\033O") + final);
  }
  // One key, whichever: extended, or a character (keypad Enter).
  auto one_key = [](const Decoded& d) {
    return d.codes.size() == (d.codes[0] == 0x00 || d.codes[0] == 0xE0 ? 2u : 1u);
  };
  for (const std::string& k : keys) {
    Decoded alone = Decode(k);
    ASSERT_TRUE(!alone.codes.empty() && one_key(alone)) << testing::PrintToString(k);
  }
  // Entries that are links to one another hold the same table.
  std::set<std::string> seen;
  int tables = 0;
  for (const std::string& name : InstalledTerminfoNames()) {
    TermKeyTable table;
    if (!LoadTerminfoKeys(name.c_str(), -1, table)) continue;
    std::string all;
    for (int i = 0; i < table.count; ++i) all += StringOf(table.keys[i]) + '\0';
    if (!seen.insert(all).second) continue;
    ++tables;
    for (const std::string& k : keys) {
      Decoded d = Decode(k, &table);
      SCOPED_TRACE(name + " " + testing::PrintToString(k));
      ASSERT_FALSE(d.codes.empty());
      EXPECT_TRUE(one_key(d)) << "cut: " << testing::PrintToString(d.codes);
    }
  }
  RecordProperty("tables", tables);
  RecordProperty("keys", static_cast<int>(keys.size()));
  EXPECT_GT(tables, 100);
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
