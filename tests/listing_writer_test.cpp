// The listing on tables of bytes, for each kind of output.

#include "report/listing_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "captured.h"
#include "report/hidden_code_points.h"

namespace {

// Makes one Write call for each piece on a single writer, so what a cut character leaves from one
// piece must carry over to the next. No finishing call is made: the writer goes out of scope
// before the callback returns, so whatever a sequence cut at the very end still owes must have
// come out by then.
std::string Show(ListingStyle set, const std::vector<std::string>& pieces) {
  return Captured([&](std::FILE* out) {
    ListingWriter writer(out, set);
    for (const std::string& p : pieces) writer.Write(p.data(), p.size());
  });
}

// The explicit size keeps NUL bytes, at which a string built from the bare pointer would stop:
// "ab\0cd.pcx\n" with 10 gives all ten bytes, not two. The size is counted by hand in each row and
// must not pass the end of the literal.
std::string Bytes(const char* text, std::size_t size) { return std::string(text, size); }

// One input with its expected text for two of the styles. The raw style needs no field, since its
// result is the pieces joined unchanged.
struct CaretCase {
  const char* label;
  // Each entry goes out in its own Write call, so a row can split a character between two of them.
  std::vector<std::string> pieces;
  std::string terminal;  // as a UTF-8 terminal shows it
  std::string console;   // as a console in a code page of its own shows it
};

// Puts the NUL of its row at the 29th character. It must stay above kCases, whose initialisers
// read it: objects of one source file are initialised in the order they are defined.
const std::string k28(28, 'a');

// A control byte is shown as ^ and the byte with bit 0x40 flipped: 0x1B gives ^[ and 0x7F gives
// ^?. On the terminal, a byte of no valid character gets M- and then the notation of the byte less
// 0x80: 0x9B gives M-^[ and 0xE9 gives M-i. The console keeps high bytes as they are. Some bytes
// are written in octal because a hex escape takes in every hex digit after it: "\2332J" is 0x9B,
// then 2J.
const CaretCase kCases[] = {
    {"plain names", {"a.pcx\n", "b.pcx\n"}, "a.pcx\nb.pcx\n", "a.pcx\nb.pcx\n"},
    {"tab passes", {"a\tb\n"}, "a\tb\n", "a\tb\n"},
    {"escape sequence", {"\033[2Jx\n"}, "^[[2Jx\n", "^[[2Jx\n"},
    {"lone CR", {"a\rb\n"}, "a^Mb\n", "a^Mb\n"},
    {"C0 controls", {"\x01\x07\x08\x1F"}, "^A^G^H^_", "^A^G^H^_"},
    {"DEL", {"a\x7F"}, "a^?", "a^?"},
    {"NUL inside a name", {Bytes("ab\0cd.pcx\n", 10)}, "ab^@cd.pcx\n", "ab^@cd.pcx\n"},
    {"NUL as the 29th character", {k28 + Bytes("\0", 1), "x\n"}, k28 + "^@x\n", k28 + "^@x\n"},
    {"stray C1 byte", {"\2332J"}, "M-^[2J", "\2332J"},
    {"C1 range ends", {"\x80\x9F"}, "M-^@M-^_", "\x80\x9F"},
    {"code page letter", {"caf\x82.pcx"}, "cafM-^B.pcx", "caf\x82.pcx"},
    {"Latin-1 e acute", {"lat\xE9n1.pcx"}, "latM-in1.pcx", "lat\xE9n1.pcx"},
    {"no-break space byte", {"\xA0"}, "M- ", "\xA0"},
    {"0xFF", {"\xFF"}, "M-^?", "\xFF"},
    {"0x8A and 0x89", {"\x8A\x89"}, "M-^JM-^I", "\x8A\x89"},
    {"cut lead before a dot", {"\xC3.pcx"}, "M-C.pcx", "\xC3.pcx"},
    {"cut at the end", {"a\xE2\x82"}, "aM-bM-^B", "a\xE2\x82"},
    {"five stray continuation bytes",
     {"\xA1\xA2\xA3\xA4\xA5"},
     "M-!M-\"M-#M-$M-%",
     "\xA1\xA2\xA3\xA4\xA5"},
    {"NUL then stray continuation bytes", {Bytes("\0\xA1\xA2", 3)}, "^@M-!M-\"", "^@\xA1\xA2"},
    {"a letter, NUL, then three stray continuation bytes",
     {Bytes("a\0\x80\x8F\xBF", 5)},
     "a^@M-^@M-^OM-?",
     "a^@\x80\x8F\xBF"},
    {"U+009F", {"\xC2\x9F"}, "M-^_", "\xC2\x9F"},
    {"E0 C0 BF", {"\xE0\xC0\xBF"}, "M-`M-@M-?", "\xE0\xC0\xBF"},
    {"ED 7F 80", {"\xED\x7F\x80"}, "M-m^?M-^@", "\xED^?\x80"},
    {"F4 7F 80 80", {"\xF4\x7F\x80\x80"}, "M-t^?M-^@M-^@", "\xF4^?\x80\x80"},
    {"F0 C0 80 80", {"\xF0\xC0\x80\x80"}, "M-pM-@M-^@M-^@", "\xF0\xC0\x80\x80"},
    {"F1 C0 80 80", {"\xF1\xC0\x80\x80"}, "M-qM-@M-^@M-^@", "\xF1\xC0\x80\x80"},
    {"cut sequence keeps its C1 byte visible", {"\xE2\233x"}, "M-bM-^[x", "\xE2\233x"},
    {"overlong is stray", {"\xC0\x9B"}, "M-@M-^[", "\xC0\x9B"},
    {"surrogate is stray", {"\xED\xA0\x80"}, "M-mM- M-^@", "\xED\xA0\x80"},
    {"UTF-8 C1 control", {"\xC2\2332J"}, "M-^[2J", "\xC2\2332J"},
    {"UTF-8 NEL", {"\xC2\x85"}, "M-^E", "\xC2\x85"},
    {"UTF-8 e acute", {"caf\xC3\xA9"}, "caf\xC3\xA9", "caf\xC3\xA9"},
    {"CJK character", {"\xE4\xB8\xAD.pcx"}, "\xE4\xB8\xAD.pcx", "\xE4\xB8\xAD.pcx"},
    {"emoji and euro",
     {"\xE2\x82\xAC \xF0\x9F\x98\x80"},
     "\xE2\x82\xAC \xF0\x9F\x98\x80",
     "\xE2\x82\xAC \xF0\x9F\x98\x80"},
    {"no-break space character", {"\xC2\xA0"}, "\xC2\xA0", "\xC2\xA0"},
    {"right-to-left override",
     {"evil\xE2\x80\xAEgnp.exe"},
     "evil<U+202E>gnp.exe",
     "evil\xE2\x80\xAEgnp.exe"},
    {"zero width space", {"a\xE2\x80\213b"}, "a<U+200B>b", "a\xE2\x80\213b"},
    {"byte order mark", {"\xEF\xBB\xBFname"}, "<U+FEFF>name", "\xEF\xBB\xBFname"},
    {"soft hyphen", {"\xC2\xAD"}, "<U+00AD>", "\xC2\xAD"},
    {"Arabic letter mark", {"\xD8\x9C"}, "<U+061C>", "\xD8\x9C"},
    {"bidi isolates", {"\xE2\x81\xA6\xE2\x81\xA9"}, "<U+2066><U+2069>", "\xE2\x81\xA6\xE2\x81\xA9"},
    {"line separator", {"\xE2\x80\xA8"}, "<U+2028>", "\xE2\x80\xA8"},
    {"tag character", {"\xF3\xA0\x80\x81"}, "<U+E0001>", "\xF3\xA0\x80\x81"},
    {"last tag character", {"\xF3\xA0\x81\xBF"}, "<U+E007F>", "\xF3\xA0\x81\xBF"},
    {"unassigned past the tags", {"\xF3\xA0\x82\x80"}, "<U+E0080>", "\xF3\xA0\x82\x80"},
    {"zero width joiners stay",
     {"\xE2\x80\x8C\xE2\x80\x8D"},
     "\xE2\x80\x8C\xE2\x80\x8D",
     "\xE2\x80\x8C\xE2\x80\x8D"},
    {"variation selector stays", {"\xEF\xB8\x8F"}, "\xEF\xB8\x8F", "\xEF\xB8\x8F"},
    {"next to the bidi range",
     {"\xE2\x80\xA7\xE2\x80\xAF"},
     "\xE2\x80\xA7\xE2\x80\xAF",
     "\xE2\x80\xA7\xE2\x80\xAF"},
    {"character across entries",
     {"abc\xE2\x82", "\xAC\n"},
     "abc\xE2\x82\xAC\n",
     "abc\xE2\x82\xAC\n"},
    {"C1 across entries", {"abc\xC2", "\x9B\n"}, "abcM-^[\n", "abc\xC2\x9B\n"},
    {"hidden across entries", {"\xE2\x80", "\xAE"}, "<U+202E>", "\xE2\x80\xAE"},
};

// Runs each row through all three styles. A mismatch does not end the loop, so one run reports
// every failing row by its label.
TEST(ListingWriter, EachListingStyleShowsWhatItsTerminalWouldObeyOrHide) {
  for (const CaretCase& c : kCases) {
    EXPECT_EQ(Show(ListingStyle::kUtf8Terminal, c.pieces), c.terminal) << c.label;
    EXPECT_EQ(Show(ListingStyle::kCodePageConsole, c.pieces), c.console) << c.label;
    // Joining the pieces also shows that the raw style adds and drops nothing where one entry
    // meets the next.
    std::string raw;
    for (const std::string& p : c.pieces) raw += p;
    EXPECT_EQ(Show(ListingStyle::kRaw, c.pieces), raw) << c.label;
  }
}

// Encodes one code point, picking the length by its size. Surrogates and values above 0x10FFFF are
// not refused but come out as invalid UTF-8, so callers have to keep them out.
std::string Utf8(unsigned long point) {
  std::string s;
  if (point < 0x80) {
    s += static_cast<char>(point);
  } else if (point < 0x800) {
    s += static_cast<char>(0xC0 | (point >> 6));
    s += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    // For example, 0x20AC gives 0xE2, 0x82, 0xAC: its top four bits, then two groups of six.
    s += static_cast<char>(0xE0 | (point >> 12));
    s += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    // For example, 0x1F600 gives 0xF0, 0x9F, 0x98, 0x80.
    s += static_cast<char>(0xF0 | (point >> 18));
    s += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (point & 0x3F));
  }
  return s;
}

// The width of four is a minimum: 0xAD gives <U+00AD>, while 0xE0001 keeps its five digits.
std::string Shown(unsigned long point) {
  char text[16];
  std::snprintf(text, sizeof text, "<U+%04lX>", point);
  return text;
}

// Both ends of every range of the generated table are shown, and the code
// points just outside them pass whole (the ranges are disjoint and not
// adjacent, so a neighbour is hidden by no range): the search misses no edge.
TEST(ListingWriter, EveryHiddenRangeFromEndToEnd) {
  for (const CodePointRange& r : kHiddenCodePoints) {
    for (unsigned long p : {r.first, r.last})
      EXPECT_EQ(Show(ListingStyle::kUtf8Terminal, {Utf8(p)}), Shown(p));
    for (unsigned long p : {r.first - 1, r.last + 1}) {
      bool surrogate = p >= 0xD800 && p <= 0xDFFF;
      // These neighbours would not pass whole for reasons other than the table: controls below
      // 0xA0 have a notation of their own, and surrogates and values past 0x10FFFF have no valid
      // encoding. If a range began at 0, first - 1 would wrap to the largest unsigned long and be
      // skipped here too.
      if (p < 0xA0 || surrogate || p > 0x10FFFF) continue;
      EXPECT_EQ(Show(ListingStyle::kUtf8Terminal, {Utf8(p)}), Utf8(p)) << Shown(p);
    }
  }
}

// The range test takes its expectations from the table itself, so it cannot tell when the table
// holds the wrong code points. Here the expected result is written by hand for each one.
TEST(ListingWriter, FormatAndUnassignedCodePoints) {
  const struct {
    const char* label;
    unsigned long point;
    // True when <U+XXXX> must replace the character, false when its bytes must pass unchanged.
    bool shown;
  } cases[] = {
      {"deprecated format control", 0x206F, true},
      {"musical format control", 0x1D173, true},
      {"shorthand format control", 0x1BCA3, true},
      {"Egyptian format control", 0x13430, true},
      {"unassigned, among the bidi controls", 0x2065, true},
      {"unassigned, before the specials", 0xFFF0, true},
      {"Arabic number sign", 0x0600, true},
      {"Kaithi number sign", 0x110BD, true},
      {"language tag", 0xE0001, true},
      {"cancel tag", 0xE007F, true},
      {"Mongolian vowel separator", 0x180E, true},
      {"noncharacter", 0xFFFF, true},
      {"zero width non-joiner", 0x200C, false},
      {"zero width joiner", 0x200D, false},
      {"Mongolian free variation selector one", 0x180B, false},
      {"Mongolian free variation selector four", 0x180F, false},
      {"variation selector 16", 0xFE0F, false},
      {"variation selector 17", 0xE0100, false},
      {"variation selector 256", 0xE01EF, false},
      {"letter a with acute", 0x00E1, false},
      {"Greek alpha", 0x03B1, false},
      {"CJK ideograph", 0x4E2D, false},
      {"emoji", 0x1F600, false},
      {"private use", 0xE000, false},
  };
  for (const auto& c : cases) {
    // The letters on both sides show that replacing a character takes neither neighbour with it:
    // 0x206F must give a<U+206F>b.
    EXPECT_EQ(Show(ListingStyle::kUtf8Terminal, {"a" + Utf8(c.point) + "b"}),
              "a" + (c.shown ? Shown(c.point) : Utf8(c.point)) + "b")
        << c.label;
  }
}

}  // namespace
