// ListingWriter: the listing's bytes as the output's kind shows them.
#pragma once

#include <cstddef>
#include <cstdio>

#include "report/utf8.h"

// How the listing is shown, by what standard output is.
enum class ListingStyle {
  // A file or a pipe: every byte as it was read.
  kRaw,
  // A Windows console in a code page of its own: bytes from 0x80 up are its
  // letters. C0 controls other than line break and tab show as ^X, DEL as ^?.
  kCodePageConsole,
  // A UTF-8 terminal: besides those, every byte that is no part of valid
  // UTF-8 shows as cat -v shows it (0xE9 as M-i), C1 controls as M-^X, and
  // characters that reorder or hide text as <U+XXXX>. Other UTF-8 passes.
  kUtf8Terminal,
};

// Writes the listing in a style: raw, or for a terminal or console, showing
// the bytes it would obey or hide rather than passing them on. The bytes of
// all calls to Write form one run, so a character split between two writes
// is judged whole.
class ListingWriter {
 public:
  ListingWriter(std::FILE* out, ListingStyle style) : out_(out), style_(style) {}
  ListingWriter(const ListingWriter&) = delete;
  ListingWriter& operator=(const ListingWriter&) = delete;
  ~ListingWriter() { Finish(); }

  void Write(const char* text, std::size_t size);
  // Writes out a character left incomplete at the end of the run.
  void Finish();

 private:
  void Put(unsigned char byte);
  void PutCharacter();
  void PutStray(unsigned char byte);
  void PutControl(unsigned char control);

  std::FILE* out_;
  ListingStyle style_;
  Utf8Decoder utf8_;  // an unfinished character's bytes
};
