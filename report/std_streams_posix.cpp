/*
 * Fills closed standard descriptors with /dev/null and turns a broken pipe into a failed write.
 */
#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "report/std_streams.h"

void PrepareStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open takes the lowest free number: with 0 closed it returns 0 itself, which then must stay
    // open.
    int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
}

void DiscardBufferedInput() { __fpurge(stdin); }

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
