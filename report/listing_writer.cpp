// How the listing is shown: raw, at a code-page console, at a UTF-8 terminal.

#include "report/listing_writer.h"

#include <algorithm>
#include <iterator>

#include "report/hidden_code_points.h"

namespace {

// Characters that draw nothing or reorder the text around them, by binary
// search of the table generated from the Unicode Character Database.
bool IsHidden(unsigned long point) {
  const CodePointRange* end = std::end(kHiddenCodePoints);
  const CodePointRange* r = std::upper_bound(
      std::begin(kHiddenCodePoints), end, point,
      [](unsigned long p, const CodePointRange& range) { return p < range.first; });
  return r != std::begin(kHiddenCodePoints) && point <= (r - 1)->last;
}

bool IsControl(unsigned char byte) {
  return (byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F;
}

}  // namespace

void ListingWriter::Write(const char* text, std::size_t size) {
  if (style_ == ListingStyle::kRaw) {
    std::fwrite(text, 1, size, out_);
    return;
  }
  for (std::size_t i = 0; i < size; ++i) Put(static_cast<unsigned char>(text[i]));
}

void ListingWriter::Finish() {
  for (int i = 0; i < utf8_.size(); ++i) PutStray(utf8_.bytes()[i]);
  utf8_.Clear();
}

void ListingWriter::Put(unsigned char byte) {
  if (style_ == ListingStyle::kCodePageConsole) {
    if (IsControl(byte)) {
      PutControl(byte);
    } else {
      std::fputc(byte, out_);
    }
    return;
  }
  if (utf8_.Pending()) {
    switch (utf8_.Add(byte)) {
      case Utf8Decoder::Step::kMore:
        return;
      case Utf8Decoder::Step::kDone:
        PutCharacter();
        return;
      case Utf8Decoder::Step::kBroken:
        Finish();  // every byte held shows, and this one begins afresh
        break;
    }
  }
  if (!utf8_.Begin(byte)) PutStray(byte);
}

void ListingWriter::PutCharacter() {
  unsigned long point = utf8_.point();
  if (point <= 0x9F) {
    PutStray(static_cast<unsigned char>(point));  // U+0080 to U+009F: a C1 control
  } else if (IsHidden(point)) {
    std::fprintf(out_, "<U+%04lX>", point);
  } else {
    std::fwrite(utf8_.bytes(), 1, static_cast<std::size_t>(utf8_.size()), out_);
  }
  utf8_.Clear();
}

// A byte that is no part of a valid UTF-8 character: from 0x80 up, cat -v's
// M- and the byte's lower seven bits as they would show.
void ListingWriter::PutStray(unsigned char byte) {
  if (byte >= 0x80) {
    std::fputs("M-", out_);
    byte = static_cast<unsigned char>(byte - 0x80);
    if (byte < 0x20 || byte == 0x7F) {
      PutControl(byte);
    } else {
      std::fputc(byte, out_);
    }
  } else if (IsControl(byte)) {
    PutControl(byte);
  } else {
    std::fputc(byte, out_);
  }
}

void ListingWriter::PutControl(unsigned char control) {
  std::fputc('^', out_);
  std::fputc(control == 0x7F ? '?' : control + 0x40, out_);
}
