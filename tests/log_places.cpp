// The log's places and the lease holder.

#include "log_places.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "report_fixture.h"
#include "report_message.h"

// Builds the log's possible places as table rows and runs logreport once in each. A row's set-up
// may call HoldUnderWriteLease, which leaves a helper process running in lease_holder; RunEach
// then has the keys pressed, ends that helper through EndLeaseHolder and compares what was shown.
// A lease that cannot be had does not fail its row: the reason goes into lease_not_taken, which
// RunEach prints after the last row.
pid_t lease_holder = -1;
// Empty until a lease fails; a later failure replaces an earlier one.
std::string lease_not_taken;

// Returns once the helper has reported through the pipe, so the lease is in place, or known to
// have failed, before the run starts. There is one lease_holder, so end one helper before starting
// the next.
void HoldUnderWriteLease(const std::string& path, int let_go_ms, const std::string& retaken) {
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  lease_holder = StartInChild([&] {
    // SIGIO announces the break and by default kills the process. Blocked before the lease is
    // taken, it stays pending until sigtimedwait collects it, however early it comes.
    sigset_t lease_break;
    sigemptyset(&lease_break);
    sigaddset(&lease_break, SIGIO);
    sigprocmask(SIG_BLOCK, &lease_break, nullptr);
    // Opened for writing and reading, so that it never waits for a reader
    // and what it writes stays until read.
    int told = retaken.empty() ? -1 : open(retaken.c_str(), O_RDWR | O_CLOEXEC);
    int error = !retaken.empty() && told < 0 ? errno : 0;
    int fd = error == 0 ? open(path.c_str(), O_RDWR | O_CLOEXEC) : -1;
    if (error == 0 && (fd < 0 || fcntl(fd, F_SETLEASE, F_WRLCK) != 0)) error = errno;
    if (write(ready[1], &error, sizeof error) != static_cast<ssize_t>(sizeof error)) _exit(2);
    if (error != 0) _exit(1);
    timespec bound = {20, 0};
    for (int breaks = 0; breaks < 20000; ++breaks) {
      if (sigtimedwait(&lease_break, nullptr, &bound) != SIGIO) break;
      // 200 ms becomes {0, 200000000}, and 1000 ms becomes {1, 0}.
      timespec flush = {let_go_ms / 1000, (let_go_ms % 1000) * 1000000L};
      nanosleep(&flush, nullptr);
      fcntl(fd, F_SETLEASE, F_UNLCK);
      // Without a FIFO one break is enough. With one, the loop goes on until the lease is refused,
      // as it is while another process has the file open.
      if (told < 0 || fcntl(fd, F_SETLEASE, F_WRLCK) != 0) break;
      if (write(told, "!", 1) != 1) break;
    }
    // Stays alive until EndLeaseHolder, so the parent always has a process to end.
    pause();
    return 0;
  });
  // With the parent's copy of the write end open, the read below would never see the end of the
  // pipe if the helper died before answering.
  close(ready[1]);
  int error = -1;
  bool answered = read(ready[0], &error, sizeof error) == static_cast<ssize_t>(sizeof error);
  close(ready[0]);
  if (!answered || error != 0) {
    lease_not_taken = std::string("a write lease cannot be taken here: ") +
                      (answered ? std::strerror(error) : "the helper died");
  }
}

void EndLeaseHolder() {
  // A row without a helper leaves -1 here, which makes this call do nothing.
  if (lease_holder <= 0) return;
  EndChildGroup(lease_holder);
  lease_holder = -1;
}

// Where convbatch.log leads to a regular file, a row presses two keys and expects the message and
// the listing; elsewhere it presses one and expects nothing.
std::vector<Surroundings> LogPlaces() {
  return {
      {"a log", [](ChildSetup&, const TempDir& d) { WriteFile(d / "convbatch.log", kLog); }, "dx",
       ReportMessage("3") + kListing},
      {"a log under another process's write lease",
       [](ChildSetup&, const TempDir& d) {
         WriteFile(d / "convbatch.log", kLog);
         HoldUnderWriteLease(d / "convbatch.log");
       },
       "dx", ReportMessage("3") + kListing},
      {"a log whose lease holder lets go 0.2 s after the break",
       [](ChildSetup&, const TempDir& d) {
         WriteFile(d / "convbatch.log", kLog);
         // Tries 10 ms apart get in about 210 ms after the break, well within the row's 600; a
         // wait of a full second would overrun it.
         HoldUnderWriteLease(d / "convbatch.log", 200);
       },
       "dx", ReportMessage("3") + kListing, [] { return static_cast<const char*>(nullptr); },
       // Tried again every 10 ms, not every second.
       600},
      {"a log whose lease holder lets go 1 s after the break",
       [](ChildSetup&, const TempDir& d) {
         WriteFile(d / "convbatch.log", kLog);
         HoldUnderWriteLease(d / "convbatch.log", 1000);
       },
       "dx", ReportMessage("3") + kListing},
      {"no log", [](ChildSetup&, const TempDir&) {}, "d", ""},
      {"a directory",
       [](ChildSetup&, const TempDir& d) { mkdir((d / "convbatch.log").c_str(), 0755); }, "d", ""},
      {"a FIFO", [](ChildSetup&, const TempDir& d) { mkfifo((d / "convbatch.log").c_str(), 0644); },
       "d", ""},
      {"a link to /dev/zero",
       [](ChildSetup&, const TempDir& d) {
         (void)symlink("/dev/zero", (d / "convbatch.log").c_str());
       },
       "d", ""},
      {"a dangling link",
       [](ChildSetup&, const TempDir& d) {
         (void)symlink("gone.log", (d / "convbatch.log").c_str());
       },
       "d", ""},
      {"a link to a regular file",
       [](ChildSetup&, const TempDir& d) {
         WriteFile(d / "real.log", kLog);
         (void)symlink("real.log", (d / "convbatch.log").c_str());
       },
       "dx", ReportMessage("3") + kListing},
      {"no log, and standard input a file of names",
       [](ChildSetup& s, const TempDir& d) {
         // The same bytes as a real log, so reading standard input by mistake would show up as
         // output.
         WriteFile(d / "list.txt", kLog);
         s.stdin_file = d / "list.txt";
       },
       "d", ""},
      {"a directory, and standard input a file of names",
       [](ChildSetup& s, const TempDir& d) {
         mkdir((d / "convbatch.log").c_str(), 0755);
         WriteFile(d / "list.txt", kLog);
         s.stdin_file = d / "list.txt";
       },
       "d", ""},
  };
}

void RunEach(const std::vector<Surroundings>& cases, bool empty_proc) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (const char* why = c.skip()) {
      std::printf("row skipped: %s: %s\n", c.label, why);
      continue;
    }
    TempDir dir;
    ChildSetup setup;
    setup.dir = dir.path();
    setup.empty_proc = empty_proc;
    c.set_up(setup, dir);
    std::string shown;
    auto started = std::chrono::steady_clock::now();
    // Two keys at once: the second waits in the queue for the second read.
    PressAndFinish(setup, c.keys, &shown);
    auto took = std::chrono::steady_clock::now() - started;
    // Comes before the check for a fatal failure, so that a row which stops the table leaves no
    // helper behind, and after the time is taken, so that ending it does not count.
    EndLeaseHolder();
    if (testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(shown, c.shown);
    if (empty_proc && c.without_proc_within_ms > 0) {
      EXPECT_LT(took, std::chrono::milliseconds(c.without_proc_within_ms)) << "slow to try again";
    }
  }
  if (!lease_not_taken.empty()) std::printf("row skipped: %s\n", lease_not_taken.c_str());
}
