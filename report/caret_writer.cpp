#include "report/caret_writer.h"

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
      low_ = 0x80;
      high_ = 0xBF;
      if (--need_ > 0) return;
      if (have_ == 2 && pending_[0] == 0xC2 && pending_[1] <= 0x9F) {
        PutStray(pending_[1]);  // U+0080 to U+009F: a C1 control
      } else {
        std::fwrite(pending_, 1, static_cast<std::size_t>(have_), out_);
      }
      have_ = 0;
      return;
    }
    Finish();
  }
  low_ = 0x80;
  high_ = 0xBF;
  if (byte >= 0xC2 && byte <= 0xDF) {
    need_ = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    need_ = 2;
    if (byte == 0xE0) low_ = 0xA0;
    if (byte == 0xED) high_ = 0x9F;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    need_ = 3;
    if (byte == 0xF0) low_ = 0x90;
    if (byte == 0xF4) high_ = 0x8F;
  } else {
    PutStray(byte);
    return;
  }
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
  std::fputc(control == 0x7F ? '?' : control + 0x40, out_);
}
