// LogFile: the conflict log opened and read, one source file per platform.
#pragma once

#include <cstdint>

#include "report/byte_source.h"

// The conflict log as raw bytes. Only a regular file counts, and opening never
// blocks; reading stops at the size the file had when it was opened, so a
// writer that keeps appending cannot keep the reader going.
class LogFile final : public ByteSource {
 public:
  LogFile() = default;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  bool Open(const char* name);
  // Holes are reported only where the platform can find them (Linux).
  Chunk Read(char* buffer, std::size_t capacity, bool holes) override;

 private:
  std::intptr_t handle_ = -1;
  std::uint64_t offset_ = 0;    // of the next byte to read
  std::uint64_t size_ = 0;      // at opening
  std::uint64_t data_end_ = 0;  // where the data at offset_ gives way to a hole
};
