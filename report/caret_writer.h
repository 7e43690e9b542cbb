#pragma once

#include <cstddef>
#include <cstdio>

// Which bytes the listing makes visible, by what shows it.
enum class ByteSet {
  // A Windows console in a code page of its own: bytes from 0x80 up are its
  // letters. C0 controls other than line break and tab show as ^X, DEL as ^?.
  kConsoleCodePage,
  // A UTF-8 terminal: besides those, every byte that is no part of valid
  // UTF-8 shows as cat -v shows it (0xE9 as M-i), C1 controls as M-^X, and
  // characters that reorder or hide text as <U+XXXX>. Other UTF-8 passes.
  kUtf8Terminal,
};

// Writes text for a terminal or console, showing the bytes it would obey or
// hide rather than passing them on. The bytes of all calls to Write form one
// run, so a character split between two writes is judged whole.
class CaretWriter {
 public:
  CaretWriter(std::FILE* out, ByteSet set) : out_(out), set_(set) {}
  CaretWriter(const CaretWriter&) = delete;
  CaretWriter& operator=(const CaretWriter&) = delete;
  ~CaretWriter() { Finish(); }

  void Write(const char* text, std::size_t size);
  // Writes out a character left incomplete at the end of the run.
  void Finish();

 private:
  void Put(unsigned char byte);
  void PutCharacter();
  void PutStray(unsigned char byte);
  void PutControl(unsigned char control);

  std::FILE* out_;
  ByteSet set_;
  unsigned char pending_[4] = {};
  int have_ = 0;  // bytes of an unfinished UTF-8 character
  int need_ = 0;  // continuation bytes it still lacks
  unsigned char low_ = 0x80, high_ = 0xBF;
  unsigned long point_ = 0;
};
