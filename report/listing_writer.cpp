#include "report/listing_writer.h"

#include <algorithm>
#include <iterator>

#include "report/hidden_code_points.h"
#include "report/utf8.h"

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
  for (int i = 0; i < have_; ++i) PutStray(pending_[i]);
  have_ = need_ = 0;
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
  if (have_ > 0) {
    if (byte >= low_ && byte <= high_) {
      pending_[have_++] = byte;
      point_ = (point_ << 6) | (byte & 0x3Fu);
      low_ = 0x80;
      high_ = 0xBF;
      if (--need_ == 0) PutCharacter();
      return;
    }
    Finish();
  }
  Utf8Lead lead = Utf8LeadOf(byte);
  if (lead.continuations == 0) {
    PutStray(byte);
    return;
  }
  need_ = lead.continuations;
  low_ = lead.low;
  high_ = lead.high;
  point_ = byte & (0x7Fu >> (need_ + 1));  // the lead's value bits
  pending_[0] = byte;
  have_ = 1;
}

void ListingWriter::PutCharacter() {
  if (point_ <= 0x9F) {
    PutStray(static_cast<unsigned char>(point_));  // U+0080 to U+009F: a C1 control
  } else if (IsHidden(point_)) {
    std::fprintf(out_, "<U+%04lX>", point_);
  } else {
    std::fwrite(pending_, 1, static_cast<std::size_t>(have_), out_);
  }
  have_ = 0;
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
