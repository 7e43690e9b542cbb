// Which descriptor logreport reads its keys from: the controlling terminal,
// a terminal without one, or none at all.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "poll_until.h"
#include "pty_session.h"
#include "report_fixture.h"
#include "report_message.h"
#include "temp_dir.h"

namespace {

class ReportKeyboard : public Report {};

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
  if (!NobodyCanReach(dir_.path()) || !NobodyCanReach(bin.path())) {
    GTEST_SKIP() << "the user nobody cannot reach " << dir_.path()
                 << " (TMPDIR lies inside a directory only root may enter)";
  }
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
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

}  // namespace
