// The floor under logreport's time: opens the log by its name (with none of
// logreport's checks of what it is) and reads it to its end in blocks of
// logreport's size, doing nothing with them.

#include <fcntl.h>
#include <unistd.h>

#include "common/log_name.h"
#include "report/conflict_log.h"

namespace {
char block[kReadBlockSize];
}

int main() {
  int fd = open(kLogFileName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  while (read(fd, block, sizeof block) > 0) {
  }
  close(fd);
  return 0;
}
