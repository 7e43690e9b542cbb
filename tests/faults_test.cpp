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
#include <string>
#include <thread>

#include "pty_session.h"
#include "report_message.h"
#include "temp_dir.h"

namespace {

const std::string kReport = LOGREPORT_PATH;
const std::string kClear = LOGCLEAR_PATH;

std::string Message(const std::string& count) { return ReportMessage(count); }

// A file of `size` bytes that starts with `head` and is a hole after it.
void WriteSparse(const std::string& path, const std::string& head, off_t size) {
  WriteFile(path, head);
  ASSERT_EQ(truncate(path.c_str(), size), 0);
}

class Faults : public ::testing::Test {
 protected:
  ChildSetup Setup() const {
    ChildSetup s;
    s.dir = dir_.path();
    return s;
  }
  std::string Log() const { return dir_ / "convbatch.log"; }

  // Runs logreport at a terminal until it waits for a key; returns what it
  // wrote by then, and ends it with a key, checking it leaves all as it was.
  std::string ReportAtTerminal() const {
    PtySession run(kReport, Setup());
    EXPECT_TRUE(run.WaitForKeyWait()) << "no key wait";
    std::string shown = run.Output();
    run.Send("x");
    EXPECT_TRUE(run.WaitForExit(60000));
    EXPECT_TRUE(ExitedWith(run.status(), 0)) << run.status();
    EXPECT_TRUE(SameMode(run.Mode(), run.initial_mode()));
    return shown;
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

TEST_F(Faults, LogThatKeepsGrowingIsReadToItsSizeAtOpening) {
  std::string start;
  for (int i = 0; i < 1000; ++i) start += "image.pcx\r\n";
  WriteFile(Log(), start);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    int fd = open(Log().c_str(), O_WRONLY | O_APPEND);
    std::string chunk;
    for (int i = 0; i < 10000; ++i) chunk += "more.pcx\r\n";
    while (!stop && fd >= 0) {
      if (write(fd, chunk.data(), chunk.size()) < 0) break;
    }
    if (fd >= 0) close(fd);
  });
  std::string shown = ReportAtTerminal();
  stop = true;
  writer.join();
  ASSERT_EQ(shown.rfind("\n---\n", 0), 0u) << shown;
  long long names = std::stoll(shown.substr(5));
  EXPECT_GE(names, 1000);
  EXPECT_EQ(shown, Message(std::to_string(names)));
}

TEST_F(Faults, LogTruncatedWhileReadEndsTheCount) {
  WriteSparse(Log(), "a.pcx\r\nb.pcx\r\n", off_t{8} << 30);
  std::thread cutter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    truncate(Log().c_str(), 100);
  });
  std::string shown = ReportAtTerminal();
  cutter.join();
  // The zeros after the names are one more line without a break.
  EXPECT_EQ(shown, Message("3"));
}

TEST_F(Faults, SeveralGigabyteLog) {
  const struct {
    const char* label;
    std::string head;
    const char* names;
  } cases[] = {
      {"read to the end", "a.pcx\r\nb.pcx\r\n", "3"},
      {"Ctrl-Z early", "a.pcx\r\nb.pcx\r\n\x1A", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteSparse(Log(), c.head, off_t{3} << 30);
    EXPECT_EQ(ReportAtTerminal(), Message(c.names));
  }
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
