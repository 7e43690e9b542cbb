// Which descriptor logreport reads its keys from: the controlling terminal,
// a terminal without one, or none at all.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "poll_until.h"
#include "pty_session.h"
#include "report_fixture.h"
#include "report_message.h"
#include "temp_dir.h"

namespace {

class ReportKeyboard : public Report {
 protected:
  // Why the program cannot run here as nobody from `bin`; empty where it can.
  std::string WhyNotAsNobody(const TempDir& bin) const {
    if (!NobodyCanReach(dir_.path()) || !NobodyCanReach(bin.path())) {
      return "the user nobody cannot reach " + dir_.path() +
             " (TMPDIR lies inside a directory only root may enter)";
    }
    return geteuid() != 0 ? "needs root, to run as another user" : "";
  }
};

TEST_F(ReportKeyboard, WithoutATerminalItNeverWaits) {
  WriteLog(kLog);
  DetachedResult with_log = RunDetached(kProgram, Setup());
  EXPECT_FALSE(with_log.timed_out);
  EXPECT_TRUE(ExitedWith(with_log.status, 0));
  EXPECT_EQ(with_log.out, ReportMessage("3"));
  EXPECT_EQ(with_log.err, "");

  TempDir empty;
  ChildSetup setup;
  setup.dir = empty.path();
  DetachedResult without = RunDetached(kProgram, setup);
  EXPECT_FALSE(without.timed_out);
  EXPECT_TRUE(ExitedWith(without.status, 0));
  EXPECT_EQ(without.out, "");
}

// The terminal is opened and the entry of TERM read once for the whole run:
// with no descriptor to spare once the program sits in its first key wait, d
// still lists, the second wait still waits, and wy50's F1 (Ctrl-A @ CR)
// there is still one key.
TEST_F(ReportKeyboard, OneTerminalAndOneEntryForTheWholeRun) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own";
  WriteLog(kLog);
  ChildSetup setup = Setup();
  setup.term = "wy50";
  PtySession run(kProgram, setup);
  ASSERT_TRUE(run.WaitForKeyWait());
  ASSERT_TRUE(PollUntil(PtySession::kWaitMs, [&] { return BlockedInKeyWait(run.pid()); }))
      << "never sat in its key wait";
  // The standard streams and the terminal: 4 descriptors, none to spare.
  rlimit four = {4, 4};
  ASSERT_EQ(prlimit(run.pid(), RLIMIT_NOFILE, &four, nullptr), 0) << std::strerror(errno);
  run.Send("d");
  ASSERT_NO_FATAL_FAILURE(EndAtTheSecondWait(run, "\x01@\r"));
}

// Without a controlling terminal (su USER -c, setsid -w, a job runner) the
// keyboard is the terminal on standard error, else on standard input; a
// descriptor open for writing only is none.
TEST_F(ReportKeyboard, KeyboardWithoutAControllingTerminal) {
  WriteLog(kLog);
  const std::string out = dir_ / "stdout";
  const struct {
    const char* label;
    bool stdin_null, stdout_file, stderr_null, stderr_write_only;
    bool waits;
    int master_on = -1;  // a pty's master side, a new one, on 0 or 2
  } cases[] = {
      {"the terminal on 0, 1 and 2", false, false, false, false, true},
      {"on 2 alone", true, true, false, false, true},
      {"on 0 alone", false, true, true, false, true},
      {"2 write-only, 0 /dev/null", true, false, false, true, false},
      {"on none", true, true, true, false, false},
      // A master is no keyboard: skipped, never opened anew.
      {"a pty master on 2, 0 /dev/null", true, false, false, false, false, 2},
      {"a pty master on 0", false, false, true, false, false, 0},
      {"a pty master on 2, the terminal on 0", false, false, false, false, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ChildSetup setup = Setup();
    setup.no_controlling_terminal = true;
    setup.stderr_write_only = c.stderr_write_only;
    if (c.stdin_null) setup.stdin_file = "/dev/null";
    if (c.stdout_file) setup.stdout_file = out;
    int null = c.stderr_null ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    setup.stderr_fd = null;
    int master = c.master_on >= 0 ? posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    ASSERT_TRUE(c.master_on < 0 || master >= 0) << "no pty master";
    if (c.master_on == 0) setup.stdin_fd = master;
    if (c.master_on == 2) setup.stderr_fd = master;
    PtySession run(kProgram, setup);
    if (null >= 0) close(null);
    if (master >= 0) close(master);
    const std::string listed = ReportMessage("3") + kListing;
    auto shown = [&] { return c.stdout_file ? ReadFile(out) : run.Output(); };
    if (c.waits) {
      ASSERT_TRUE(run.WaitForKeyWait()) << "no key wait; status " << run.status();
      run.Send("d");
      ASSERT_TRUE(PollUntil(PtySession::kWaitMs, [&] { return shown() == listed; }))
          << testing::PrintToString(shown());
      ASSERT_TRUE(run.WaitForKeyWait());
      run.Send("x");
      ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
      EXPECT_EQ(shown(), listed);
    } else {
      ASSERT_TRUE(run.WaitForExit()) << "waits for a key it cannot read";
      EXPECT_TRUE(ExitedWith(run.status(), 0)) << run.status();
      EXPECT_TRUE(SameMode(run.Mode(), run.initial_mode()));
      EXPECT_EQ(shown(), ReportMessage("3"));
    }
  }
}

// Under su USER -c the terminal's device is the caller's (mode 620), and
// USER cannot open it: the keyboard is read through a duplicate.
TEST_F(ReportKeyboard, KeyboardOfAnotherUserWithoutAControllingTerminal) {
  TempDir bin;
  if (std::string why = WhyNotAsNobody(bin); !why.empty()) GTEST_SKIP() << why;
  WriteLog(kLog);
  ChildSetup setup = Setup();
  setup.no_controlling_terminal = true;
  setup.as_nobody = true;
  PtySession run(CopyExecutable(kProgram, bin), setup);
  ASSERT_TRUE(run.WaitForKeyWait()) << "no key wait; status " << run.status();
  run.Send("d");
  ASSERT_TRUE(run.WaitForKeyWait(ReportMessage("3").size() + kListing.size()));
  run.Send("x");
  ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
  EXPECT_EQ(run.Output(), ReportMessage("3") + kListing);
}

// The same with one descriptor to spare past the standard ones, as under
// ulimit -n 4: the duplicate takes it, and the program waits for its key.
TEST_F(ReportKeyboard, KeyboardOfAnotherUserWithOneDescriptorToSpare) {
  TempDir bin;
  if (std::string why = WhyNotAsNobody(bin); !why.empty()) GTEST_SKIP() << why;
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own";
  ChildSetup setup = Setup();
  setup.no_controlling_terminal = true;
  setup.as_nobody = true;
  setup.open_files_limit = 4;
  PtySession run(CopyExecutable(kProgram, bin), setup);
  ASSERT_TRUE(run.WaitForKeyWait()) << "no key wait; status " << run.status();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(run.Running()) << "did not wait: status " << run.status();
  run.Send("x");
  ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
  EXPECT_EQ(run.Output(), "");
}

// In a container /dev/tty may be a bind mount of /dev/null or of a regular
// file: no terminal, so without a controlling terminal the terminal on
// standard error is read, never the file.
TEST_F(ReportKeyboard, ADevTtyThatIsNoTerminal) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace of its own";
  WriteLog(kLog);
  const std::string file = dir_ / "not-a-terminal";
  WriteFile(file, "xxxx\n");
  for (const std::string& from : {std::string("/dev/null"), file}) {
    SCOPED_TRACE(from + " on /dev/tty");
    ChildSetup setup = Setup();
    setup.no_controlling_terminal = true;
    setup.stdin_file = "/dev/null";
    setup.dev_tty_from = from;
    PtySession run(kProgram, setup);
    ASSERT_TRUE(run.WaitForKeyWait()) << "no key wait; status " << run.status();
    run.Send("d");
    ASSERT_NO_FATAL_FAILURE(EndAtTheSecondWait(run, "x"));
  }
}

// With standard input closed and no /dev/null to fill it, the open of
// /dev/tty takes descriptor 0: the keys still come from the program's own
// terminal, and another terminal on standard error keeps its mode.
TEST_F(ReportKeyboard, TheTerminalOpenedOnDescriptorZero) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace of its own";
  WriteLog(kLog);
  int other_master = -1, other = -1;
  ASSERT_EQ(openpty(&other_master, &other, nullptr, nullptr, nullptr), 0);
  termios before;
  ASSERT_EQ(tcgetattr(other, &before), 0);
  ChildSetup setup = Setup();
  setup.close_stdin = true;
  setup.no_dev_null = true;
  setup.stderr_fd = other;
  PtySession run(kProgram, setup);
  ASSERT_TRUE(run.WaitForKeyWait()) << "no key wait; status " << run.status();
  termios during;
  ASSERT_EQ(tcgetattr(other, &during), 0);
  EXPECT_TRUE(SameMode(during, before)) << "the other terminal's mode changed";
  run.Send("d");
  ASSERT_NO_FATAL_FAILURE(EndAtTheSecondWait(run, "x"));
  termios after;
  ASSERT_EQ(tcgetattr(other, &after), 0);
  EXPECT_TRUE(SameMode(after, before)) << "the other terminal's mode changed";
  close(other);
  close(other_master);
}

// The terminal is read, never taken as the program's controlling terminal,
// though it leads a session of its own and the terminal has none: its
// controlling terminal stays 0, and another session can take the terminal
// while the program waits. Also where /dev/tty is a bind mount of that
// terminal itself.
TEST_F(ReportKeyboard, NeverAControllingTerminal) {
  WriteLog(kLog);
  for (const char* bound : {"", "/proc/self/fd/2"}) {
    SCOPED_TRACE(*bound ? "/dev/tty bound to the terminal" : "no session on the terminal");
    if (*bound && geteuid() != 0) {
      std::printf("row skipped: /dev/tty bound: needs root for a mount namespace of its own\n");
      continue;
    }
    ChildSetup setup = Setup();
    setup.no_controlling_terminal = true;
    setup.stdin_file = "/dev/null";
    setup.dev_tty_from = bound;
    PtySession run(kProgram, setup);
    ASSERT_TRUE(run.WaitForKeyWait()) << "no key wait; status " << run.status();
    EXPECT_EQ(ProcStatField(run.pid(), 7), "0") << "took the terminal as its own";
    const std::string terminal = run.SlaveName();
    int taken = RunInChild([&] {
      int fd = open(terminal.c_str(), O_RDWR | O_NOCTTY);
      return fd >= 0 && ioctl(fd, TIOCSCTTY, 0) == 0 ? 0 : 1;
    });
    EXPECT_EQ(taken, 0) << "another session cannot take the terminal";
    run.Send("d");
    ASSERT_NO_FATAL_FAILURE(EndAtTheSecondWait(run, "x"));
  }
}

}  // namespace
