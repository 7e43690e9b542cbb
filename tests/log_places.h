// The log's places that several suites run logreport in, and the process
// that holds a log under a write lease, which a row starts and ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "child.h"
#include "temp_dir.h"

// What surrounds a run: the log's place, standard input and output, as a
// row's set-up makes them in a fresh directory; the keys pressed, and what
// reaches the terminal. Each run must end cleanly.
struct Surroundings {
  const char* label;
  void (*set_up)(ChildSetup& setup, const TempDir& dir);
  const char* keys;
  std::string shown;
  // Why the row cannot run here, or nullptr where it can.
  const char* (*skip)() = [] { return static_cast<const char*>(nullptr); };
  // Without /proc, where the program itself tries the open again: the
  // bound of the whole run, in ms, if not 0.
  int without_proc_within_ms = 0;
};

// Another process holding a write lease on the log, as Samba does for a
// client's oplock, gives it up when the kernel signals that a reader waits.
// Ended and reaped after its row.
extern pid_t lease_holder;
extern std::string lease_not_taken;

// The holder lets go `let_go_ms` after the break, as a client flushing its
// writes first would. Given `retaken`, a FIFO's path, it takes the lease
// again at once after each break, as long as it can, and writes a byte there
// each time it has.
void HoldUnderWriteLease(const std::string& path, int let_go_ms = 0,
                         const std::string& retaken = "");

void EndLeaseHolder();

// Only a regular file is a log, and standard input is never taken for one.
// Without a log nothing is written and one key ends the run.
std::vector<Surroundings> LogPlaces();

// Runs each row in a directory of its own; a row that hangs stops the table.
void RunEach(const std::vector<Surroundings>& cases, bool empty_proc);
