#pragma once

#include <cstdio>

// Writes text for a terminal, showing the bytes it would obey rather than
// passing them on, as cat -v does: C0 controls other than line break and tab
// as ^X, DEL as ^?, and C1 controls as M-^X, whether they come as stray
// bytes 0x80-0x9F or as UTF-8 (C2 80 to C2 9F). Valid UTF-8 and every other
// byte pass. The bytes of all calls to Write form one run, so a character
// split between two writes is judged whole.
class CaretWriter {
 public:
  explicit CaretWriter(std::FILE* out) : out_(out) {}
  CaretWriter(const CaretWriter&) = delete;
  CaretWriter& operator=(const CaretWriter&) = delete;
  ~CaretWriter() { Finish(); }

  void Write(const char* text);
  // Writes out a character left incomplete at the end of the run.
  void Finish();

 private:
  void Put(unsigned char byte);
  void PutStray(unsigned char byte);
  void PutCaret(unsigned char control);

  std::FILE* out_;
  unsigned char pending_[4] = {};
  int have_ = 0;  // bytes of an unfinished UTF-8 character
  int need_ = 0;  // continuation bytes it still lacks
  unsigned char low_ = 0x80, high_ = 0xBF;
};
