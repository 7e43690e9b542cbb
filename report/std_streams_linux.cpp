// The standard streams on Linux: filled where closed, writes that resume.

#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "report/std_streams.h"

// An open of /dev/null that failed for one descriptor is made up for by the
// next: that one lands on the lowest closed descriptor, the one that failed,
// and stays there.
void PrepareStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null = open("/dev/null", O_RDWR);
    if (null < 0 || null == fd) continue;
    dup2(null, fd);
    if (null > STDERR_FILENO) close(null);
  }
  // Both are write failures: the write fails and is absorbed.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void DiscardBufferedInput() { __fpurge(stdin); }

// Terminals are taken to be UTF-8: the program reads no environment.
ListingStyle StdoutListingStyle() {
  return isatty(STDOUT_FILENO) == 1 ? ListingStyle::kUtf8Terminal : ListingStyle::kRaw;
}

namespace {

// Waits until standard output takes more; false when it never will.
bool WaitUntilWritable() {
  for (;;) {
    pollfd p = {STDOUT_FILENO, POLLOUT, 0};
    int ready = poll(&p, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    return ready == 1 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
  }
}

// glibc's own streams drop buffered bytes when a write fails with EAGAIN;
// this one resumes at the first byte not written. The descriptor's
// O_NONBLOCK is left alone, as the shell shares it. Any other failure ends
// the output for good, and the caller ignores it: glibc drops what it could
// not write, so a later write that succeeded would leave a gap.
bool output_failed = false;

ssize_t WriteAll(void* /*cookie*/, const char* bytes, std::size_t size) {
  if (output_failed) return -1;
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = write(STDOUT_FILENO, bytes + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EINTR ||
                         ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitUntilWritable()))) {
      continue;
    } else {
      output_failed = true;
      break;
    }
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

std::FILE* StandardOutput() {
  static std::FILE* const out = [] {
    cookie_io_functions_t io = {nullptr, WriteAll, nullptr, nullptr};
    std::FILE* f = fopencookie(nullptr, "w", io);
    return f ? f : stdout;
  }();
  return out;
}
