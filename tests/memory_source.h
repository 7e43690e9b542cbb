// MemorySource: the loader's bytes from memory, in pieces as a file gives them.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "report/byte_source.h"

// Hands out bytes in pieces of a fixed size, so that every boundary a reader
// could meet is met somewhere. Where holes may be reported, a run of zero
// bytes is reported as one, as a sparse file's would be.
class MemorySource final : public ByteSource {
 public:
  MemorySource(std::string bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}

  Chunk Read(char* buffer, std::size_t capacity, bool holes) override {
    std::size_t left = bytes_.size() - pos_;
    if (holes && left > 0 && bytes_[pos_] == '\0') {
      std::size_t end = bytes_.find_first_not_of('\0', pos_);
      std::size_t n = (end == std::string::npos ? bytes_.size() : end) - pos_;
      pos_ += n;
      return {n, true};
    }
    std::size_t n = std::min({capacity, piece_, left});
    std::memcpy(buffer, bytes_.data() + pos_, n);
    // Past the chunk, line breaks and Ctrl-Z: a reader that looks further
    // than it was given counts wrongly or stops.
    for (std::size_t i = n; i < capacity && i < n + kFill; ++i) buffer[i] = i % 2 ? '\n' : '\x1A';
    pos_ += n;
    return {n, false};
  }

 private:
  static constexpr std::size_t kFill = 4096;
  std::string bytes_;
  std::size_t piece_;
  std::size_t pos_ = 0;
};
