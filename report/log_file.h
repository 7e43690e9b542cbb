#pragma once

#include <cstdint>

#include "report/conflict_log.h"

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
  std::size_t Read(char* buffer, std::size_t capacity) override;

 private:
  std::intptr_t handle_ = -1;
  std::uint64_t left_ = 0;
};
