/*
 * Feeds byte strings to a CaretWriter over an in-memory stream and compares the result with the
 * expected text. A case holds a list of pieces, one Write call apiece, so characters split between
 * two calls are tried as well as whole ones.
 */
#include "report/caret_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Show(const std::vector<std::string>& pieces) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  {
    // This scope ends the writer while the stream is still open, so anything it writes on
    // destruction is captured too.
    CaretWriter writer(out);
    for (const std::string& p : pieces) writer.Write(p.c_str());
  }
  // The close settles data and size; the buffer is then ours to free.
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
}

struct CaretCase {
  const char* label;
  std::vector<std::string> pieces;
  std::string shown;
};

// A C1 byte such as 0x9B shows as M-^[ because 0x9B - 0x80 = 0x1B, which is Ctrl-[. Literals are
// split after \x9B lest the escape take in the 2.
const CaretCase kCases[] = {
    {"plain names", {"a.pcx\n", "b.pcx\n"}, "a.pcx\nb.pcx\n"},
    {"tab passes", {"a\tb\n"}, "a\tb\n"},
    {"escape sequence", {"\x1B[2Jx\n"}, "^[[2Jx\n"},
    {"lone CR", {"a\rb\n"}, "a^Mb\n"},
    {"C0 controls", {"\x01\x07\x08\x1F"}, "^A^G^H^_"},
    {"DEL", {"a\x7F"}, "a^?"},
    {"stray C1 byte",
     {"\x9B"
      "2J"},
     "M-^[2J"},
    {"C1 range ends", {"\x80\x9F"}, "M-^@M-^_"},
    {"UTF-8 C1 control",
     {"\xC2\x9B"
      "2J"},
     "M-^[2J"},
    {"UTF-8 NEL", {"\xC2\x85"}, "M-^E"},
    {"UTF-8 passes",
     {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\n"},
     "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\n"},
    {"no-break space passes", {"\xC2\xA0"}, "\xC2\xA0"},
    {"Latin-1 byte passes", {"\xE9t\xE9\n"}, "\xE9t\xE9\n"},
    {"character across entries", {"abc\xE2\x82", "\xAC\n"}, "abc\xE2\x82\xAC\n"},
    {"C1 across entries", {"abc\xC2", "\x9B\n"}, "abcM-^[\n"},
    {"cut sequence keeps its C1 byte visible",
     {"\xE2\x9B"
      "x"},
     "\xE2M-^[x"},
    {"cut at the end", {"a\xE2\x82"}, "a\xE2M-^B"},
    {"overlong is stray", {"\xC0\x9B"}, "\xC0M-^["},
    {"surrogate is stray", {"\xED\xA0\x80"}, "\xED\xA0M-^@"},
};

TEST(CaretWriter, ShowsControlsAsCatV) {
  for (const CaretCase& c : kCases) EXPECT_EQ(Show(c.pieces), c.shown) << c.label;
}

}  // namespace
