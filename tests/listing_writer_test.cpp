#include "report/listing_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Show(ListingStyle set, const std::vector<std::string>& pieces) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  {
    ListingWriter writer(out, set);
    for (const std::string& p : pieces) writer.Write(p.data(), p.size());
  }
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
}

std::string Bytes(const char* text, std::size_t size) { return std::string(text, size); }

struct CaretCase {
  const char* label;
  std::vector<std::string> pieces;
  std::string terminal;  // as a UTF-8 terminal shows it
  std::string console;   // as a console in a code page of its own shows it
};

const std::string k28(28, 'a');

const CaretCase kCases[] = {
    {"plain names", {"a.pcx\n", "b.pcx\n"}, "a.pcx\nb.pcx\n", "a.pcx\nb.pcx\n"},
    {"tab passes", {"a\tb\n"}, "a\tb\n", "a\tb\n"},
    {"escape sequence", {"\x1B[2Jx\n"}, "^[[2Jx\n", "^[[2Jx\n"},
    {"lone CR", {"a\rb\n"}, "a^Mb\n", "a^Mb\n"},
    {"C0 controls", {"\x01\x07\x08\x1F"}, "^A^G^H^_", "^A^G^H^_"},
    {"DEL", {"a\x7F"}, "a^?", "a^?"},
    {"NUL inside a name", {Bytes("ab\0cd.pcx\n", 10)}, "ab^@cd.pcx\n", "ab^@cd.pcx\n"},
    {"NUL as the 29th character", {k28 + Bytes("\0", 1), "x\n"}, k28 + "^@x\n", k28 + "^@x\n"},
    {"stray C1 byte",
     {"\x9B"
      "2J"},
     "M-^[2J",
     "\x9B"
     "2J"},
    {"C1 range ends", {"\x80\x9F"}, "M-^@M-^_", "\x80\x9F"},
    {"code page letter", {"caf\x82.pcx"}, "cafM-^B.pcx", "caf\x82.pcx"},
    {"Latin-1 e acute", {"lat\xE9n1.pcx"}, "latM-in1.pcx", "lat\xE9n1.pcx"},
    {"no-break space byte", {"\xA0"}, "M- ", "\xA0"},
    {"0xFF", {"\xFF"}, "M-^?", "\xFF"},
    {"0x8A and 0x89", {"\x8A\x89"}, "M-^JM-^I", "\x8A\x89"},
    {"cut lead before a dot", {"\xC3.pcx"}, "M-C.pcx", "\xC3.pcx"},
    {"cut at the end", {"a\xE2\x82"}, "aM-bM-^B", "a\xE2\x82"},
    {"cut sequence keeps its C1 byte visible",
     {"\xE2\x9B"
      "x"},
     "M-bM-^[x",
     "\xE2\x9B"
     "x"},
    {"overlong is stray", {"\xC0\x9B"}, "M-@M-^[", "\xC0\x9B"},
    {"surrogate is stray", {"\xED\xA0\x80"}, "M-mM- M-^@", "\xED\xA0\x80"},
    {"UTF-8 C1 control",
     {"\xC2\x9B"
      "2J"},
     "M-^[2J",
     "\xC2\x9B"
     "2J"},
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
    {"zero width space",
     {"a\xE2\x80\x8B"
      "b"},
     "a<U+200B>b",
     "a\xE2\x80\x8B"
     "b"},
    {"byte order mark", {"\xEF\xBB\xBFname"}, "<U+FEFF>name", "\xEF\xBB\xBFname"},
    {"soft hyphen", {"\xC2\xAD"}, "<U+00AD>", "\xC2\xAD"},
    {"Arabic letter mark", {"\xD8\x9C"}, "<U+061C>", "\xD8\x9C"},
    {"bidi isolates", {"\xE2\x81\xA6\xE2\x81\xA9"}, "<U+2066><U+2069>", "\xE2\x81\xA6\xE2\x81\xA9"},
    {"line separator", {"\xE2\x80\xA8"}, "<U+2028>", "\xE2\x80\xA8"},
    {"tag character", {"\xF3\xA0\x80\x81"}, "<U+E0001>", "\xF3\xA0\x80\x81"},
    {"last tag character", {"\xF3\xA0\x81\xBF"}, "<U+E007F>", "\xF3\xA0\x81\xBF"},
    {"past the tags", {"\xF3\xA0\x82\x80"}, "\xF3\xA0\x82\x80", "\xF3\xA0\x82\x80"},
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

TEST(ListingWriter, EachListingStyleShowsWhatItsTerminalWouldObeyOrHide) {
  for (const CaretCase& c : kCases) {
    EXPECT_EQ(Show(ListingStyle::kUtf8Terminal, c.pieces), c.terminal) << c.label;
    EXPECT_EQ(Show(ListingStyle::kCodePageConsole, c.pieces), c.console) << c.label;
  }
}

}  // namespace
