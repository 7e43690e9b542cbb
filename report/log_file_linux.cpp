// LogFile on Linux: only the regular file that was looked at, holes skipped.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "report/log_file.h"

// A narrower off_t would make a log of 2 GiB or more no log at all.
static_assert(sizeof(off_t) >= 8, "build with _FILE_OFFSET_BITS=64");

namespace {

bool IsRegular(int fd, std::uint64_t* size) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

// Opens the file behind a path descriptor for reading, through /proc, so that
// what is opened is the file that was looked at. -1 with ENOENT: no /proc.
int Reopen(int path_fd) {
  char proc_path[40];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", path_fd);
  return open(proc_path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
}

// Under another process's write lease a non-blocking open fails, having
// started the lease's break: it is tried every 10 ms for the kernel's default
// break time (45 s) and a second, since without /proc that cannot be read.
constexpr int kLeaseTries = 4600;
constexpr long kLeaseRetryNs = 10'000'000;

// Without /proc: the look first keeps most devices and FIFOs from being
// opened, O_NONBLOCK keeps a FIFO swapped in meanwhile from holding up the
// open, and the check after opening keeps anything but a file from being read.
int OpenWithoutProc(const char* name) {
  struct stat st;
  if (stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  for (int tries = 1;; ++tries) {
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 || errno != EWOULDBLOCK || tries == kLeaseTries) return fd;
    timespec pause = {0, kLeaseRetryNs};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

LogFile::~LogFile() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

// A path descriptor opens nothing (no FIFO writer is released, no device is
// started); only a regular file is then opened for reading, and the very one
// that was checked. A link to a regular file is a log too.
bool LogFile::Open(const char* name) {
  int fd = -1;
  int path_fd = open(name, O_PATH | O_CLOEXEC);
  if (path_fd < 0) return false;
  std::uint64_t size = 0;
  if (IsRegular(path_fd, &size)) {
    fd = Reopen(path_fd);
    if (fd < 0 && errno == ENOENT) fd = OpenWithoutProc(name);
  }
  close(path_fd);
  if (fd < 0) return false;
  if (!IsRegular(fd, &size)) {
    close(fd);
    return false;
  }
  handle_ = fd;
  size_ = size;
  return true;
}

// Holes are found with SEEK_DATA and SEEK_HOLE, which move the file offset,
// so every read says where it reads. A hole is reported only up to the size
// at opening, and only once a byte at its end is still there: a file cut
// short meanwhile is read instead, and ends where it now ends.
Chunk LogFile::Read(char* buffer, std::size_t capacity, bool holes) {
  int fd = static_cast<int>(handle_);
  if (fd < 0 || offset_ >= size_) return {0, false};
  if (holes && offset_ >= data_end_) {
    auto here = static_cast<off_t>(offset_);
    off_t data = lseek(fd, here, SEEK_DATA);
    if (data < 0 && errno == ENXIO) data = static_cast<off_t>(size_);
    if (data > here) {
      std::uint64_t end = std::min(static_cast<std::uint64_t>(data), size_);
      char last;
      if (pread(fd, &last, 1, static_cast<off_t>(end - 1)) == 1) {
        Chunk hole = {end - offset_, true};
        offset_ = end;
        return hole;
      }
    } else if (data == here) {
      off_t hole_at = lseek(fd, here, SEEK_HOLE);
      data_end_ = hole_at > here ? static_cast<std::uint64_t>(hole_at) : size_;
    } else if (data < 0) {
      data_end_ = size_;  // holes cannot be found here: read it all
    }
  }
  std::uint64_t limit = holes && data_end_ > offset_ ? std::min(data_end_, size_) : size_;
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, limit - offset_));
  for (;;) {
    ssize_t n = pread(fd, buffer, want, static_cast<off_t>(offset_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      size_ = offset_;
      return {0, false};
    }
    offset_ += static_cast<std::uint64_t>(n);
    return {static_cast<std::uint64_t>(n), false};
  }
}
