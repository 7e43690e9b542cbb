#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "pty_session.h"
#include "report_message.h"
#include "temp_dir.h"

namespace {

const std::string kProgram = LOGREPORT_PATH;

std::string Message(const std::string& count) { return ReportMessage(count); }

const std::string kLog = "first.pcx\r\nsecond.pcx\r\na_name_of_forty_characters_exactly.pcx\r\n";
const std::string kListing = "first.pcx\nsecond.pcx\na_name_of_forty_characters_exactly.pcx\n";

class Report : public ::testing::Test {
 protected:
  ChildSetup Setup() const {
    ChildSetup s;
    s.dir = dir_.path();
    return s;
  }
  void WriteLog(const std::string& bytes) const { WriteFile(dir_ / "convbatch.log", bytes); }

  // Everything a run must leave behind: status 0, the terminal's mode as it
  // was, and no part of a key press left for the shell.
  static void ExpectCleanExit(PtySession& run) {
    ASSERT_TRUE(run.WaitForExit()) << "still running";
    EXPECT_TRUE(ExitedWith(run.status(), 0)) << "status " << run.status();
    EXPECT_TRUE(SameMode(run.Mode(), run.initial_mode()));
    EXPECT_EQ(run.Unread(), "");
  }

  // Starts the program, presses `keys` at its first key wait, and checks it
  // ends cleanly; returns what reached the terminal.
  static std::string PressAndFinish(const ChildSetup& setup, const std::string& keys) {
    PtySession run(kProgram, setup);
    EXPECT_TRUE(run.WaitForKeyWait()) << "no key wait";
    run.Send(keys);
    ExpectCleanExit(run);
    return run.Output();
  }

  TempDir dir_;
};

TEST_F(Report, ListKeysListAndWaitOnceMore) {
  WriteLog(kLog);
  for (const char* key : {"d", "D",
                          "\x1B"
                          "d"}) {
    PtySession run(kProgram, Setup());
    ASSERT_TRUE(run.WaitForKeyWait());
    EXPECT_EQ(run.Output(), Message("3"));
    run.Send(key);
    ASSERT_TRUE(run.WaitForKeyWait(Message("3").size() + kListing.size())) << "no second wait";
    EXPECT_EQ(run.Output(), Message("3") + kListing);
    run.Send("\x1B[A");  // an extended key ends the last wait too
    ExpectCleanExit(run);
    EXPECT_EQ(run.Output(), Message("3") + kListing);
  }
}

TEST_F(Report, AnyOtherKeyEndsAtOnce) {
  WriteLog(kLog);
  const struct {
    const char* label;
    std::string keys;
  } cases[] = {
      {"x", "x"},
      {"Enter", "\r"},
      {"Space", " "},
      {"Escape", "\x1B"},
      {"Up", "\x1B[A"},
      {"F1", "\x1BOP"},
      {"Ctrl-C", "\x03"},
      {"Ctrl-Z", "\x1A"},
      {"Ctrl-backslash", "\x1C"},
      {"e acute", "\xC3\xA9"},
      {"U+0164", "\xC5\xA4"},
      {"Alt-x", "\x1Bx"},
      {"Ctrl-S", "\x13"},
      {"Ctrl-Q", "\x11"},
      {"Delete", "\x1B[3~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(PressAndFinish(Setup(), c.keys), Message("3"));
  }
}

TEST_F(Report, KeysTypedAheadAreKept) {
  WriteLog(kLog);
  EXPECT_EQ(PressAndFinish(Setup(), "dx"), Message("3") + kListing);
}

TEST_F(Report, ResizeAndReportsDoNotEndTheWait) {
  WriteLog(kLog);
  PtySession run(kProgram, Setup());
  ASSERT_TRUE(run.WaitForKeyWait());
  run.Resize(40, 100);
  run.Send("\x1B[I\x1B[<0;3;4M\x1B[<0;3;4m");  // focus, mouse press and release
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(run.WaitForKeyWait()) << "ended without a key";
  run.Send("d");
  ASSERT_TRUE(run.WaitForKeyWait(Message("3").size() + kListing.size()));
  run.Send("x");
  ExpectCleanExit(run);
}

TEST_F(Report, EmptyLogShowsZeroAndListsNothing) {
  WriteLog("");
  // Both keys at once: the second waits in the queue for the second read.
  EXPECT_EQ(PressAndFinish(Setup(), "Dq"), Message("0"));
}

// Without a log nothing is written and one key ends the program.
TEST_F(Report, NoLogWritesNothing) {
  const struct {
    const char* label;
    void (*make)(const std::string& path);
  } cases[] = {
      {"missing", [](const std::string&) {}},
      {"directory", [](const std::string& p) { mkdir(p.c_str(), 0755); }},
      {"FIFO", [](const std::string& p) { mkfifo(p.c_str(), 0644); }},
      {"link to /dev/zero", [](const std::string& p) { (void)symlink("/dev/zero", p.c_str()); }},
      {"dangling link", [](const std::string& p) { (void)symlink("gone.log", p.c_str()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    c.make(dir / "convbatch.log");
    ChildSetup setup;
    setup.dir = dir.path();
    EXPECT_EQ(PressAndFinish(setup, "d"), "");
  }
}

TEST_F(Report, KeysComeFromTheTerminalNotStandardInput) {
  WriteLog(kLog);
  WriteFile(dir_ / "keys", "dddd\n");
  ChildSetup setup = Setup();
  setup.stdin_file = dir_ / "keys";
  EXPECT_EQ(PressAndFinish(setup, "x"), Message("3"));
}

TEST_F(Report, CountsEveryLineAndListsTheFirst999) {
  std::string log, listing;
  for (int i = 1; i <= 1200; ++i) {
    std::string name = "image" + std::to_string(i) + ".pcx";
    log += name + "\r\n";
    if (i <= 999) listing += name + "\n";
  }
  WriteLog(log);
  ChildSetup setup = Setup();
  setup.stdout_file = dir_ / "out";
  // Both keys at once: the second waits in the queue for the second read.
  EXPECT_EQ(PressAndFinish(setup, "dx"), "") << "redirected output reached the terminal";
  EXPECT_EQ(ReadFile(dir_ / "out"), Message("1200") + listing);
}

// Names may hold bytes a terminal would obey; at a terminal they are shown,
// in a file they stay as they were read.
TEST_F(Report, ControlBytesShownAtATerminalKeptInAFile) {
  const std::string names =
      "evil\x1B[2J.pcx\r\n"
      "cr\rhere.pcx\r\n"
      "del\x7F\x9B\xC2\x9B.pcx\r\n"
      "caf\xC3\xA9.pcx\r\n" +
      std::string(28, 'a') + "\xC3\xA9.pcx\r\n";  // a character cut by the 29-character limit
  const std::string shown =
      "evil^[[2J.pcx\n"
      "cr^Mhere.pcx\n"
      "del^?M-^[M-^[.pcx\n"
      "caf\xC3\xA9.pcx\n" +
      std::string(28, 'a') + "\xC3\xA9.pcx\n";
  const std::string raw =
      "evil\x1B[2J.pcx\ncr\rhere.pcx\ndel\x7F\x9B\xC2\x9B.pcx\ncaf\xC3\xA9.pcx\n" +
      std::string(28, 'a') + "\xC3\xA9.pcx\n";
  WriteLog(names);
  {
    PtySession run(kProgram, Setup());
    ASSERT_TRUE(run.WaitForKeyWait());
    run.Send("d");
    ASSERT_TRUE(run.WaitForKeyWait(Message("5").size() + shown.size()));
    run.Send("x");
    ExpectCleanExit(run);
    EXPECT_EQ(run.Output(), Message("5") + shown);
  }
  {
    ChildSetup setup = Setup();
    setup.stdout_file = dir_ / "out";
    EXPECT_EQ(PressAndFinish(setup, "dx"), "");
    EXPECT_EQ(ReadFile(dir_ / "out"), Message("5") + raw);
  }
}

// Failures to write change nothing: the program still waits for its keys, and
// nothing meant for standard output lands on the terminal.
TEST_F(Report, StandardOutputFailuresChangeNothing) {
  std::string log;
  for (int i = 0; i < 999; ++i) log += "some_longer_image_name.pcx\r\n";
  WriteLog(log);
  const struct {
    const char* label;
    void (*redirect)(ChildSetup&);
  } cases[] = {
      {"closed", [](ChildSetup& s) { s.close_stdout = true; }},
      {"full device", [](ChildSetup& s) { s.stdout_file = "/dev/full"; }},
      {"closed pipe", [](ChildSetup& s) { s.stdout_to_closed_pipe = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ChildSetup setup = Setup();
    c.redirect(setup);
    // Both keys at once: the second waits in the queue for the second read.
    EXPECT_EQ(PressAndFinish(setup, "dx"), "");
  }
}

TEST_F(Report, TerminationSignalPutsTheModeBack) {
  WriteLog(kLog);
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    PtySession run(kProgram, Setup());
    ASSERT_TRUE(run.WaitForKeyWait());
    run.Signal(sig);
    ASSERT_TRUE(run.WaitForExit());
    EXPECT_TRUE(WIFSIGNALED(run.status()) && WTERMSIG(run.status()) == sig) << run.status();
    EXPECT_TRUE(SameMode(run.Mode(), run.initial_mode()));
  }
}

TEST_F(Report, WithoutATerminalItNeverWaits) {
  WriteLog(kLog);
  DetachedResult with_log = RunDetached(kProgram, Setup());
  EXPECT_FALSE(with_log.timed_out);
  EXPECT_TRUE(ExitedWith(with_log.status, 0));
  EXPECT_EQ(with_log.out, Message("3"));
  EXPECT_EQ(with_log.err, "");

  TempDir empty;
  ChildSetup setup;
  setup.dir = empty.path();
  DetachedResult without = RunDetached(kProgram, setup);
  EXPECT_FALSE(without.timed_out);
  EXPECT_TRUE(ExitedWith(without.status, 0));
  EXPECT_EQ(without.out, "");
}

TEST_F(Report, ArgumentsAreIgnored) {
  WriteLog(kLog);
  WriteFile(dir_ / "other.log", "x\r\n");
  ChildSetup setup = Setup();
  setup.args = {"other.log", "--help", "-d"};
  DetachedResult r = RunDetached(kProgram, setup);
  EXPECT_TRUE(ExitedWith(r.status, 0));
  EXPECT_EQ(r.out, Message("3"));
}

}  // namespace
