// The UTF-8 lead ranges that the listing and the key decoder share: each
// range's first and last lead with its continuation bounds, and the bad
// bytes next to them. Valid sequences are listed as one character and read
// as one key; bad ones show as stray bytes and read as more than one piece
// (the byte that broke a character begins the next key, or, where it is a
// C1 introducer such as 0x9F, a string that is passed over).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "captured.h"
#include "report/listing_writer.h"
#include "report/terminal/key_decoder.h"

namespace {

struct Utf8Case {
  const char* bytes;
  bool valid;
};

const Utf8Case kCases[] = {
    {"\xC2\xA0", true},          {"\xC2\xBF", true},          {"\xDF\x80", true},
    {"\xDF\xBF", true},          {"\xC2\x7F", false},         {"\xC2\xC0", false},
    {"\xC1\xBF", false},         {"\xC0\xAF", false},         {"\xE0\xA0\x80", true},
    {"\xE0\xBF\xBF", true},      {"\xE0\x9F\xBF", false},     {"\xE0\xA0\x7F", false},
    {"\xE1\x80\x80", true},      {"\xEC\xBF\xBF", true},      {"\xE1\x7F\x80", false},
    {"\xEC\xC0\x80", false},     {"\xED\x80\x80", true},      {"\xED\x9F\xBF", true},
    {"\xED\xA0\x80", false},     {"\xEE\x80\x80", true},      {"\xEF\xBF\xBF", true},
    {"\xEF\xBF\xC0", false},     {"\xF0\x90\x80\x80", true},  {"\xF0\xBF\xBF\xBF", true},
    {"\xF0\x8F\xBF\xBF", false}, {"\xF1\x80\x80\x80", true},  {"\xF3\xBF\xBF\xBF", true},
    {"\xF1\x7F\x80\x80", false}, {"\xF4\x80\x80\x80", true},  {"\xF4\x8F\xBF\xBF", true},
    {"\xF4\x90\x80\x80", false}, {"\xF5\x80\x80\x80", false}, {"\xF4\x8F\xBF\x7F", false},
};

std::string Listed(const std::string& bytes) {
  return Captured([&](std::FILE* out) {
    ListingWriter writer(out, ListingStyle::kUtf8Terminal);
    writer.Write(bytes.data(), bytes.size());
  });
}

// How many keys and passed-over reports the bytes give when typed, the
// delay passing at the end.
int KeyPieces(const std::string& bytes) {
  KeyDecoder decoder;
  int pieces = 0;
  bool pending = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    KeyDecoder::Step step = decoder.Feed(static_cast<unsigned char>(bytes[i]));
    pending = step == KeyDecoder::Step::kMore;
    switch (step) {
      case KeyDecoder::Step::kMore:
        break;
      case KeyDecoder::Step::kKeyBefore:
        ++pieces;
        --i;
        break;
      default:
        ++pieces;
        break;
    }
  }
  if (pending) {
    decoder.Flush();
    ++pieces;
  }
  return pieces;
}

TEST(Utf8, LeadRangesAreTheSameForTheListingAndTheKeys) {
  for (const Utf8Case& c : kCases) {
    std::string bytes = c.bytes;
    SCOPED_TRACE(testing::PrintToString(bytes));
    if (c.valid) {
      // Whole, or as <U+XXXX> where the code point is unassigned.
      std::string listed = Listed(bytes);
      EXPECT_TRUE(listed == bytes || listed.rfind("<U+", 0) == 0) << listed;
      EXPECT_EQ(KeyPieces(bytes), 1);
    } else {
      EXPECT_NE(Listed(bytes).find("M-"), std::string::npos);
      EXPECT_GT(KeyPieces(bytes), 1);
    }
  }
}

}  // namespace
