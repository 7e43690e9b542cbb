// Both programs under faults: a terminal that goes away, logs that change or
// are huge while read, and what an unprivileged user may not do.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "pty_session.h"
#include "report_message.h"
#include "temp_dir.h"

namespace {

const std::string kReport = LOGREPORT_PATH;
const std::string kClear = LOGCLEAR_PATH;

std::string Message(const std::string& count) { return ReportMessage(count); }

// A file that starts with `head`, is a hole up to `tail_at` and ends with
// `tail` there.
void WriteSparse(const std::string& path, const std::string& head, off_t tail_at,
                 const std::string& tail = "") {
  WriteFile(path, head);
  ASSERT_EQ(truncate(path.c_str(), tail_at), 0);
  if (tail.empty()) return;
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(pwrite(fd, tail.data(), tail.size(), tail_at), static_cast<ssize_t>(tail.size()));
  close(fd);
}

class Faults : public ::testing::Test {
 protected:
  ChildSetup Setup() const {
    ChildSetup s;
    s.dir = dir_.path();
    return s;
  }
  std::string Log() const { return dir_ / "convbatch.log"; }

  // Runs logreport at a terminal until it waits for a key, keeps what it
  // wrote by then in `shown`, and ends it with a key, checking it leaves all
  // as it was. A program that hangs is a fatal failure.
  void ReportAtTerminal(std::string* shown) const {
    PtySession run(kReport, Setup());
    ASSERT_TRUE(run.WaitForKeyWait()) << "no key wait";
    *shown = run.Output();
    run.Send("x");
    ASSERT_TRUE(run.WaitForExit()) << "still running";
    EXPECT_TRUE(ExitedWith(run.status(), 0)) << run.status();
    EXPECT_TRUE(SameMode(run.Mode(), run.initial_mode()));
  }

  TempDir dir_;
};

// No mode is left to restore; what matters is that it ends at once and does
// not spin on a terminal that is gone.
TEST_F(Faults, TerminalHangUpEndsTheWait) {
  WriteFile(Log(), "a.pcx\r\n");
  for (bool ignore_sighup : {false, true}) {
    SCOPED_TRACE(ignore_sighup ? "SIGHUP ignored" : "SIGHUP default");
    ChildSetup setup = Setup();
    setup.ignore_sighup = ignore_sighup;
    PtySession run(kReport, setup);
    ASSERT_TRUE(run.WaitForKeyWait());
    run.HangUp();
    ASSERT_TRUE(run.WaitForExit(5000)) << "still waiting after the hang-up";
    bool by_sighup = WIFSIGNALED(run.status()) && WTERMSIG(run.status()) == SIGHUP;
    EXPECT_TRUE(ExitedWith(run.status(), 0) || (by_sighup && !ignore_sighup)) << run.status();
    EXPECT_LT(run.cpu_seconds(), 0.5);
  }
}

TEST_F(Faults, UnreadableLogIsNoLog) {
  WriteFile(Log(), "a.pcx\r\n");
  ASSERT_EQ(chmod(Log().c_str(), 0), 0);
  ChildSetup setup = Setup();
  setup.as_nobody = true;
  TempDir bin;
  PtySession run(CopyExecutable(kReport, bin), setup);
  ASSERT_TRUE(run.WaitForKeyWait());
  run.Send("d");
  ASSERT_TRUE(run.WaitForExit());
  EXPECT_TRUE(ExitedWith(run.status(), 0));
  EXPECT_EQ(run.Output(), "");
  EXPECT_TRUE(SameMode(run.Mode(), run.initial_mode()));
}

// The writer adds no line break, so whatever size the log had when opened,
// it holds 1,000 names and one unfinished; it stops at a bound of its own.
TEST_F(Faults, LogThatKeepsGrowingIsReadToItsSizeAtOpening) {
  std::string start;
  for (int i = 0; i < 1000; ++i) start += "image.pcx\r\n";
  WriteFile(Log(), start + "unfinished");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    int fd = open(Log().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const std::string chunk(std::size_t{64} * 1024, 'x');
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (std::size_t written = 0; fd >= 0 && !stop && written < (std::size_t{32} << 20) &&
                                  std::chrono::steady_clock::now() < deadline;
         written += chunk.size()) {
      if (write(fd, chunk.data(), chunk.size()) < 0) break;
    }
    if (fd >= 0) close(fd);
  });
  std::string shown;
  ReportAtTerminal(&shown);
  stop = true;
  writer.join();
  if (HasFatalFailure()) return;
  EXPECT_EQ(shown, Message("1001"));
}

// Names first, then tens of megabytes of one unbroken line, cut back to a
// few bytes of it at some moment of the read: before, during or after, the
// count is the same, and nothing past the cut is made a name.
TEST_F(Faults, LogTruncatedWhileReadEndsTheCount) {
  const std::string head = "a.pcx\r\nb.pcx\r\n";
  for (int delay_ms : {0, 2, 10, 50}) {
    SCOPED_TRACE(delay_ms);
    WriteFile(Log(), head + std::string(std::size_t{40} << 20, 'x'));
    std::thread cutter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      truncate(Log().c_str(), static_cast<off_t>(head.size() + 10));
    });
    std::string shown;
    ReportAtTerminal(&shown);
    cutter.join();
    if (HasFatalFailure()) return;
    EXPECT_EQ(shown, Message("3"));
  }
}

// Gigabytes of holes with names on both sides: what follows a hole counts,
// a Ctrl-Z after it still ends the log, and zeros from the very start fill
// the table before anything is skipped.
TEST_F(Faults, SeveralGigabyteLog) {
  const off_t far = off_t{3} << 30;
  const struct {
    const char* label;
    std::string head, tail;
    const char* names;
  } cases[] = {
      {"hole at the end", "a.pcx\r\nb.pcx\r\n", "", "3"},
      {"names after the hole", "a.pcx\r\nb.pcx\r\n", "c.pcx\r\nd.pcx\r\n", "4"},
      {"Ctrl-Z after the hole", "a.pcx\r\nb.pcx\r\n",
       "\x1A"
       "c.pcx\r\nd.pcx\r\n",
       "3"},
      {"Ctrl-Z before the hole", "a.pcx\r\nb.pcx\r\n\x1A", "c.pcx\r\n", "2"},
      {"hole from the start", "", "c.pcx\r\nd.pcx\r\n", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::remove(Log().c_str());
    WriteSparse(Log(), c.head, c.tail.empty() ? far : far - 1, c.tail);
    std::string shown;
    ASSERT_NO_FATAL_FAILURE(ReportAtTerminal(&shown));
    EXPECT_EQ(shown, Message(c.names));
  }
}

// A FIFO named as the log is not a log: it is never opened, so a writer
// waiting for a reader waits on.
TEST_F(Faults, FifoIsNeverOpened) {
  ASSERT_EQ(mkfifo(Log().c_str(), 0644), 0);
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    alarm(30);
    _exit(open(Log().c_str(), O_WRONLY) >= 0 ? 0 : 1);
  }
  PtySession run(kReport, Setup());
  bool waited = run.WaitForKeyWait();
  run.Send("x");
  bool ended = run.WaitForExit();
  bool writer_blocked = waitpid(writer, nullptr, WNOHANG) == 0;
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  ASSERT_TRUE(waited);
  ASSERT_TRUE(ended);
  EXPECT_EQ(run.Output(), "");
  EXPECT_TRUE(writer_blocked) << "the FIFO was opened";
}

TEST_F(Faults, ClearRemovesALogHeldOpen) {
  WriteFile(Log(), "a.pcx\r\n");
  int fd = open(Log().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  DetachedResult r = RunDetached(kClear, Setup());
  close(fd);
  EXPECT_TRUE(ExitedWith(r.status, 0));
  EXPECT_FALSE(Exists(Log()));
}

TEST_F(Faults, ClearInAReadOnlyDirectoryIsSilent) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  WriteFile(Log(), "a.pcx\r\n");
  ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
  ChildSetup setup = Setup();
  setup.as_nobody = true;
  TempDir bin;
  DetachedResult r = RunDetached(CopyExecutable(kClear, bin), setup);
  EXPECT_TRUE(ExitedWith(r.status, 0)) << r.status;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Exists(Log()));
}

}  // namespace
