#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "report/log_file.h"

LogFile::~LogFile() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool LogFile::Open(const char* name) {
  // Looking first keeps devices and FIFOs from being opened at all; the
  // check after opening catches a swap in between. O_NONBLOCK keeps a FIFO
  // without a writer from holding up the open.
  struct stat st;
  if (stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  handle_ = fd;
  left_ = static_cast<std::uint64_t>(st.st_size);
  return true;
}

std::size_t LogFile::Read(char* buffer, std::size_t capacity) {
  if (handle_ < 0 || left_ == 0) return 0;
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left_));
  for (;;) {
    ssize_t n = read(static_cast<int>(handle_), buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      left_ = 0;
      return 0;
    }
    left_ -= static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
  }
}
