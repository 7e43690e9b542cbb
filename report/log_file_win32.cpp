// LogFile on Windows: the log read to its size at opening.

#include <windows.h>

#include <algorithm>

#include "report/log_file.h"

namespace {

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

LogFile::~LogFile() {
  if (AsHandle(handle_) != INVALID_HANDLE_VALUE) CloseHandle(AsHandle(handle_));
}

bool LogFile::Open(const char* name) {
  // Sharing read and write leaves the batch free to write while we read.
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size) || size.QuadPart < 0) {
    CloseHandle(h);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  size_ = static_cast<std::uint64_t>(size.QuadPart);
  return true;
}

// Holes are read as the zeros they hold: Windows has no cheap way to find
// them in a file it did not mark sparse itself.
Chunk LogFile::Read(char* buffer, std::size_t capacity, bool /*holes*/) {
  if (AsHandle(handle_) == INVALID_HANDLE_VALUE || offset_ >= size_) return {0, false};
  DWORD want = static_cast<DWORD>(std::min<std::uint64_t>({capacity, size_ - offset_, 1u << 30}));
  DWORD got = 0;
  if (!ReadFile(AsHandle(handle_), buffer, want, &got, nullptr) || got == 0) {
    size_ = offset_;
    return {0, false};
  }
  offset_ += got;
  return {got, false};
}
