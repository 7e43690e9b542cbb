/*
 * Holds the bytes of a UTF-8 character back until its last one arrives, then writes them together;
 * control bytes other than line break and tab come out in caret notation.
 */
#include "report/caret_writer.h"

#include "report/utf8.h"

void CaretWriter::Write(const char* text) {
  for (const char* p = text; *p; ++p) Put(static_cast<unsigned char>(*p));
}

void CaretWriter::Finish() {
  for (int i = 0; i < have_; ++i) PutStray(pending_[i]);
  have_ = need_ = 0;
}

void CaretWriter::Put(unsigned char byte) {
  if (have_ > 0) {
    if (byte >= low_ && byte <= high_) {
      pending_[have_++] = byte;
      // Only the first continuation byte is held to the range its lead set.
      low_ = 0x80;
      high_ = 0xBF;
      if (--need_ > 0) return;
      if (have_ == 2 && pending_[0] == 0xC2 && pending_[1] <= 0x9F) {
        // C2 85 goes on as 0x85 and shows as M-^E.
        PutStray(pending_[1]);  // U+0080 to U+009F: a C1 control
      } else {
        std::fwrite(pending_, 1, static_cast<std::size_t>(have_), out_);
      }
      have_ = 0;
      return;
    }
    // The held bytes go out first, then this one is judged afresh as a possible lead.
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
  pending_[0] = byte;
  have_ = 1;
}

// A byte that is not part of a valid UTF-8 character.
void CaretWriter::PutStray(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) {
    std::fputs("M-", out_);
    PutCaret(static_cast<unsigned char>(byte - 0x80));
  } else if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) {
    PutCaret(byte);
  } else {
    std::fputc(byte, out_);
  }
}

void CaretWriter::PutCaret(unsigned char control) {
  std::fputc('^', out_);
  // ESC, 0x1B, becomes 0x5B and shows as ^[, but DEL plus 0x40 would leave ASCII.
  std::fputc(control == 0x7F ? '?' : control + 0x40, out_);
}
