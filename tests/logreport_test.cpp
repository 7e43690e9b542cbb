// logreport at a pseudo-terminal with real keystrokes: its keys, its
// output, the log's place, and faults (a terminal that goes away, signals,
// logs that change or are huge while read, what an unprivileged user may
// not do).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "handled_signals.h"
#include "numbered_log.h"
#include "poll_until.h"
#include "pty_session.h"
#include "report_message.h"
#include "temp_dir.h"
#include "test_pipe.h"

namespace {

const std::string kProgram = LOGREPORT_PATH;

const std::string kLog = "first.pcx\r\nsecond.pcx\r\na_name_of_forty_characters_exactly.pcx\r\n";
const std::string kListing = "first.pcx\nsecond.pcx\na_name_of_forty_characters_exactly.pcx\n";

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

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// Everything a run must leave behind: status 0, the terminal's mode as it
// was, and no part of a key press left for the shell.
void ExpectCleanExit(PtySession& run) {
  ASSERT_TRUE(run.WaitForExit()) << "still running";
  EXPECT_TRUE(ExitedWith(run.status(), 0)) << "status " << run.status();
  EXPECT_TRUE(SameMode(run.Mode(), run.initial_mode()));
  EXPECT_EQ(run.Unread(), "");
}

// Starts the program, presses `keys` at its first key wait, and checks it
// ends cleanly; `shown` gets what reached the terminal. Called under
// ASSERT_NO_FATAL_FAILURE, so that a table stops at its first row that hangs.
void PressAndFinish(const ChildSetup& setup, const std::string& keys, std::string* shown) {
  PtySession run(kProgram, setup);
  ASSERT_TRUE(run.WaitForKeyWait()) << "no key wait; status " << run.status() << ", output "
                                    << testing::PrintToString(run.Output());
  run.Send(keys);
  ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
  *shown = run.Output();
}

// Starts the program, checks that `message` alone is shown at its first
// wait, lists with `list_key`, waits until the listing has reached the
// terminal and the program waits again, then ends that wait with `end_key`,
// and checks it ends cleanly with nothing more shown. Called under
// ASSERT_NO_FATAL_FAILURE.
void ListAndFinish(const ChildSetup& setup, const std::string& list_key, const std::string& message,
                   const std::string& listing, const std::string& end_key = "x") {
  const std::string listed = message + listing;
  PtySession run(kProgram, setup);
  ASSERT_TRUE(run.WaitForKeyWait()) << "no key wait; status " << run.status();
  EXPECT_EQ(run.Output(), message);
  run.Send(list_key);
  ASSERT_TRUE(run.WaitForKeyWait(listed.size())) << "no second wait";
  // Time for anything past the listing to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(run.Output(), listed);
  run.Send(end_key);
  ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
  EXPECT_EQ(run.Output(), listed);
}

// Once the listing is on the terminal, the program still waits (a moment is
// given it to end, which it must not), and `end_key` ends it cleanly with
// nothing more shown. Called under ASSERT_NO_FATAL_FAILURE.
void EndAtTheSecondWait(PtySession& run, const std::string& end_key) {
  ASSERT_TRUE(run.WaitForKeyWait(ReportMessage("3").size() + kListing.size())) << "did not list";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(run.Running()) << "no second wait";
  run.Send(end_key);
  ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
  EXPECT_EQ(run.Output(), ReportMessage("3") + kListing);
}

// Sends each piece `gap_ms` after the one before, as a slow link or a
// person would.
void SendApart(PtySession& run, const std::vector<std::string>& pieces, int gap_ms) {
  for (const std::string& piece : pieces) {
    run.Send(piece);
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
  }
}

class Report : public ::testing::Test {
 protected:
  ChildSetup Setup() const {
    ChildSetup s;
    s.dir = dir_.path();
    return s;
  }
  std::string Log() const { return dir_ / "convbatch.log"; }
  void WriteLog(const std::string& bytes) const { WriteFile(Log(), bytes); }

  TempDir dir_;
};

TEST_F(Report, ListKeysListAndWaitOnceMore) {
  WriteLog(kLog);
  for (const char* key : {"d", "D", "\033d"}) {
    SCOPED_TRACE(key);
    // An extended key ends the last wait too.
    ASSERT_NO_FATAL_FAILURE(ListAndFinish(Setup(), key, ReportMessage("3"), kListing, "\033[A"));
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
      {"Escape", "\033"},
      {"Up", "\033[A"},
      {"F1", "\033OP"},
      {"Ctrl-C", "\x03"},
      {"Ctrl-Z", "\x1A"},
      {"Ctrl-backslash", "\x1C"},
      {"e acute", "\xC3\xA9"},
      {"U+0164", "\xC5\xA4"},
      {"Alt-x", "\033x"},
      {"Ctrl-S", "\x13"},
      {"Ctrl-Q", "\x11"},
      {"Delete", "\033[3~"},
      {"a CSI of 40 digits", "\033[" + std::string(40, '4') + "~"},
      {"a CSI with an intermediate", "\033[2 A"},
      {"a paste", "\033[200~ls -l\r\033[201~"},
      {"a paste that begins with d", "\033[200~dir\r\033[201~"},
      {"the keyboard protocol's Ctrl-d", "\033[100;5u"},
      {"the keyboard protocol's Escape", "\033[27u"},
      {"SS3 with parameters", "\033O1;2P"},
      {"Linux console ESC [ [ then Ctrl-Q", "\033[[\x11"},
      {"Linux console ESC [ [ then 0xAA", "\033[[\xAA"},
      // One bit away from d and D.
      {"e", "e"},
      {"f", "f"},
      {"`", "`"},
      {"l", "l"},
      {"t", "t"},
      {"$", "$"},
      {"a umlaut", "\xC3\xA4"},
      {"E", "E"},
      {"F", "F"},
      {"@", "@"},
      {"L", "L"},
      {"T", "T"},
      {"Ctrl-D", "\x04"},
      {"A umlaut", "\xC3\x84"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string shown;
    ASSERT_NO_FATAL_FAILURE(PressAndFinish(Setup(), c.keys, &shown));
    EXPECT_EQ(shown, ReportMessage("3"));
  }
}

TEST_F(Report, KeysTypedAheadAreKept) {
  WriteLog(kLog);
  std::string shown;
  ASSERT_NO_FATAL_FAILURE(PressAndFinish(Setup(), "dx", &shown));
  EXPECT_EQ(shown, ReportMessage("3") + kListing);

  // Typed before the program even started.
  ChildSetup early = Setup();
  early.typed_ahead = "d";
  PtySession run(kProgram, early);
  ASSERT_TRUE(run.WaitForKeyWait(ReportMessage("3").size() + kListing.size())) << "d was lost";
  run.Send("x");
  ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
  EXPECT_EQ(run.Output(), ReportMessage("3") + kListing);
}

TEST_F(Report, ResizeAndReportsDoNotEndTheWaitNorSpin) {
  WriteLog(kLog);
  PtySession run(kProgram, Setup());
  ASSERT_TRUE(run.WaitForKeyWait());
  run.Resize(40, 100);
  // Under TERM=xterm: focus, SGR mouse press and release, an X10 mouse
  // report, reports with parameters of several digits (SGR, urxvt's), and
  // replies to another program's queries.
  run.Send("\033[I\033[<0;3;4M\033[<0;3;4m\033[M !!");
  run.Send("\033[<0;10;20M\033[<0;10;20m\033[32;10;20M\033[<35;123;456M");
  run.Send("\033[?62;22c\033[>0;276;0c\033[12;40R\033[0n\033[8;24;80t\033[?2026;1$y");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_TRUE(run.Running()) << "ended without a key";
  EXPECT_LT(run.CpuSecondsSoFar(), 0.2) << "busy while idle";
  run.Send("d");
  ASSERT_TRUE(run.WaitForKeyWait(ReportMessage("3").size() + kListing.size()));
  run.Send("x");
  ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
}

// Escape alone is known only once no further byte follows; that takes a
// moment, not another key.
TEST_F(Report, EscapeAloneEndsTheWait) {
  WriteLog(kLog);
  WriteFile(dir_ / "input", "d\n");
  for (bool redirected : {false, true}) {
    SCOPED_TRACE(redirected ? "standard input from a file" : "standard input the terminal");
    ChildSetup setup = Setup();
    if (redirected) setup.stdin_file = dir_ / "input";
    PtySession run(kProgram, setup);
    ASSERT_TRUE(run.WaitForKeyWait());
    run.Send("\033");
    ASSERT_TRUE(run.WaitForExit(2000)) << "Escape did not end the wait";
    EXPECT_TRUE(ExitedWith(run.status(), 0));
    EXPECT_EQ(run.Output(), ReportMessage("3"));
  }
  // At the second wait too, whatever TERM says; one delay after it, never
  // before.
  for (const char* term : {"", "dumb", "xterm"}) {
    SCOPED_TRACE(std::string("the second wait, TERM=") + term);
    ChildSetup setup = Setup();
    setup.term = term;
    PtySession run(kProgram, setup);
    ASSERT_TRUE(run.WaitForKeyWait());
    run.Send("d");
    ASSERT_TRUE(run.WaitForKeyWait(ReportMessage("3").size() + kListing.size()));
    auto start = std::chrono::steady_clock::now();
    run.Send("\033");
    ASSERT_TRUE(run.WaitForExit(2000)) << "Escape did not end the second wait";
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90))
        << "ended before the delay could tell Escape from a sequence";
    EXPECT_TRUE(ExitedWith(run.status(), 0));
    EXPECT_EQ(run.Output(), ReportMessage("3") + kListing);
  }
}

// A key ends the wait as soon as it is whole: what was typed after it is
// left for the shell, as it would be after any other program's key. Bytes
// that print but also introduce a string after ESC (P, X, ], _, ^) are
// characters alone; a byte that cannot go on with a sequence ends it.
TEST_F(Report, AKeyEndsTheWaitAndLeavesWhatFollows) {
  WriteLog(kLog);
  const struct {
    const char* label;
    std::vector<std::string> pieces;  // sent 50 ms apart
    std::string left;
  } cases[] = {
      {"P, then d", {"Pd"}, "d"},
      {"X, then d", {"Xd"}, "d"},
      {"], then d", {"]d"}, "d"},
      {"_, then d", {"_d"}, "d"},
      {"^, then d", {"^d"}, "d"},
      {"], a pause, then x", {"]", "x"}, "x"},
      {"Alt-[, Ctrl-_, then x", {"\033[\x1Fx"}, "x"},
      {"Alt-[, Ctrl-_, then M, which is no mouse report", {"\033[\x1FM"}, "M"},
      {"Alt-O, /, then x", {"\033O/x"}, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PtySession run(kProgram, Setup());
    ASSERT_TRUE(run.WaitForKeyWait());
    SendApart(run, c.pieces, 50);
    ASSERT_TRUE(run.WaitForExit()) << "still running";
    EXPECT_TRUE(ExitedWith(run.status(), 0)) << run.status();
    EXPECT_TRUE(SameMode(run.Mode(), run.initial_mode()));
    // What comes after the end is echoed, in the user's mode.
    EXPECT_EQ(run.Output().rfind(ReportMessage("3"), 0), 0u);
    EXPECT_EQ(run.Output().find("first.pcx"), std::string::npos) << "listed";
    EXPECT_EQ(run.Unread(), c.left);
  }
}

// Over a serial line or a slow link a key's bytes come some milliseconds
// apart, within the sequence delay: still one key, nothing left for the
// shell.
TEST_F(Report, KeyBytesThatArriveApart) {
  WriteLog(kLog);
  const struct {
    const char* label;
    std::vector<std::string> pieces;
    int gap_ms;
    std::string shown;
  } cases[] = {
      {"Up, 20 ms apart", {"\033", "[", "A"}, 20, ReportMessage("3")},
      {"Up, 40 ms apart", {"\033", "[", "A"}, 40, ReportMessage("3")},
      {"F6, 40 ms apart", {"\033", "[", "1", "7", "~"}, 40, ReportMessage("3")},
      {"Alt-d, d 30 ms after ESC, then x", {"\033", "d", "x"}, 30, ReportMessage("3") + kListing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PtySession run(kProgram, Setup());
    ASSERT_TRUE(run.WaitForKeyWait());
    SendApart(run, c.pieces, c.gap_ms);
    ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
    EXPECT_EQ(run.Output(), c.shown);
  }
}

// A slow link may cut a reply or a paste anywhere, at a string's closing
// ESC or inside a CSI's parameters, as no key is ever cut: up to the
// string delay that is no key, and nothing of it reaches the shell.
TEST_F(Report, RepliesAndPastesSplitByASlowLink) {
  WriteLog(kLog);
  const struct {
    const char* label;
    std::vector<std::string> pieces;
    int gap_ms;
    bool reply;  // passed over, so that d then lists; else a paste, which ends the wait
  } cases[] = {
      {"OSC 11 cut at its ESC by 0.3 s", {"\033]11;rgb:0000/0000/0000\033", "\\"}, 300, true},
      {"OSC 11 cut at its ESC by 0.7 s", {"\033]11;rgb:0000/0000/0000\033", "\\"}, 700, true},
      {"DCS cut at its ESC", {"\033P>|xterm(379)\033", "\\"}, 700, true},
      {"APC cut at its ESC", {"\033_Gi=1;OK\033", "\\"}, 300, true},
      {"urxvt's reply ended by ESC alone", {"\033]4;1;rgb:cdcd/0000/0000\033"}, 1300, true},
      {"DA1 cut in its parameters", {"\033[?62;", "22c"}, 300, true},
      {"CPR cut in its row", {"\033[1", "2;40R"}, 300, true},
      {"a paste cut in its opening marker", {"\033[2", "00~ls -l\r\033[201~"}, 300, false},
      {"a paste cut at its closing ESC", {"\033[200~ls -l\r\033", "[201~"}, 300, false},
  };
  for (const char* term : {"", "xterm"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (*term ? ", TERM=xterm" : ", TERM unset"));
      ChildSetup setup = Setup();
      setup.term = term;
      PtySession run(kProgram, setup);
      ASSERT_TRUE(run.WaitForKeyWait());
      SendApart(run, c.pieces, c.gap_ms);
      if (c.reply) {
        ASSERT_TRUE(run.Running()) << "a cut reply ended the wait";
        run.Send("d");
        ASSERT_NO_FATAL_FAILURE(EndAtTheSecondWait(run, "x"));
      } else {
        ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
        EXPECT_EQ(run.Output(), ReportMessage("3"));
      }
    }
  }
}

// A signal that comes while Escape waits out the delay does not keep it
// from being Escape.
TEST_F(Report, EscapeThenSigcontWithinTheDelay) {
  WriteLog(kLog);
  PtySession run(kProgram, Setup());
  ASSERT_TRUE(run.WaitForKeyWait());
  run.Send("\033");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  run.Signal(SIGCONT);
  ASSERT_TRUE(run.WaitForExit(2000)) << "Escape did not end the wait";
  EXPECT_TRUE(ExitedWith(run.status(), 0)) << run.status();
  EXPECT_EQ(run.Output(), ReportMessage("3"));
  EXPECT_TRUE(SameMode(run.Mode(), run.initial_mode()));
}

TEST_F(Report, EmptyLogShowsZeroAndListsNothing) {
  WriteLog("");
  std::string shown;
  // Both keys at once: the second waits in the queue for the second read.
  ASSERT_NO_FATAL_FAILURE(PressAndFinish(Setup(), "Dq", &shown));
  EXPECT_EQ(shown, ReportMessage("0"));
}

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
};

// Another process holding a write lease on the log, as Samba does for a
// client's oplock, gives it up when the kernel signals that a reader waits.
// Ended and reaped after its row.
pid_t lease_holder = -1;
std::string lease_not_taken;

// The holder lets go `let_go_ms` after the break, as a client flushing its
// writes first would. Given `retaken`, a FIFO's path, it takes the lease
// again at once after each break, as long as it can, and writes a byte there
// each time it has.
void HoldUnderWriteLease(const std::string& path, int let_go_ms = 0,
                         const std::string& retaken = "") {
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  lease_holder = StartInChild([&] {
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
      timespec flush = {let_go_ms / 1000, (let_go_ms % 1000) * 1000000L};
      nanosleep(&flush, nullptr);
      fcntl(fd, F_SETLEASE, F_UNLCK);
      if (told < 0 || fcntl(fd, F_SETLEASE, F_WRLCK) != 0) break;
      if (write(told, "!", 1) != 1) break;
    }
    pause();
    return 0;
  });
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
  if (lease_holder <= 0) return;
  EndChildGroup(lease_holder);
  lease_holder = -1;
}

// Only a regular file is a log, and standard input is never taken for one.
// Without a log nothing is written and one key ends the run.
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
         HoldUnderWriteLease(d / "convbatch.log", 200);
       },
       "dx", ReportMessage("3") + kListing},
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

// Runs each row in a directory of its own; a row that hangs stops the table.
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
    // Two keys at once: the second waits in the queue for the second read.
    PressAndFinish(setup, c.keys, &shown);
    EndLeaseHolder();
    if (testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(shown, c.shown);
  }
  if (!lease_not_taken.empty()) std::printf("row skipped: %s\n", lease_not_taken.c_str());
}

// Whatever surrounds a run, it ends cleanly: the log's places; keys come
// from the terminal, never from standard input; and failures to write
// change nothing: the program still waits for both keys, and nothing meant
// for standard output lands on the terminal.
TEST_F(Report, WhatSurroundsARun) {
  std::vector<Surroundings> cases = LogPlaces();
  const Surroundings io[] = {
      {"standard input from a file",
       [](ChildSetup& s, const TempDir& d) {
         WriteFile(d / "convbatch.log", kLog);
         WriteFile(d / "keys", "dddd\n");
         s.stdin_file = d / "keys";
       },
       "x", ReportMessage("3")},
      {"standard input closed",
       [](ChildSetup& s, const TempDir& d) {
         WriteFile(d / "convbatch.log", kLog);
         s.close_stdin = true;
       },
       "x", ReportMessage("3")},
      {"standard output closed",
       [](ChildSetup& s, const TempDir& d) {
         WriteFile(d / "convbatch.log", NumberedLog(999));
         s.close_stdout = true;
       },
       "dx", ""},
      {"standard output a full device",
       [](ChildSetup& s, const TempDir& d) {
         WriteFile(d / "convbatch.log", NumberedLog(999));
         s.stdout_file = "/dev/full";
       },
       "dx", ""},
      {"standard output a closed pipe",
       [](ChildSetup& s, const TempDir& d) {
         WriteFile(d / "convbatch.log", NumberedLog(999));
         s.stdout_to_closed_pipe = true;
       },
       "dx", ""},
      {"standard output past the file size limit",
       [](ChildSetup& s, const TempDir& d) {
         WriteFile(d / "convbatch.log", NumberedLog(999));
         s.stdout_file = d / "out";
         s.file_size_limit = 4096;
       },
       "dx", ""},
      // With few descriptors to spare the log is read and the terminal's
      // entry loaded: wy50's F1 after d is one key.
      {"few descriptors to spare",
       [](ChildSetup& s, const TempDir& d) {
         WriteFile(d / "convbatch.log", kLog);
         s.open_files_limit = 5;
         s.term = "wy50";
       },
       "d\x01@\r", ReportMessage("3") + kListing,
       [] {
         return kAddressSanitizer ? "the sanitizer's runtime needs descriptors of its own"
                                  : nullptr;
       }},
      // The first descriptor free is 0, and still the log is the log and the
      // terminal the terminal.
      {"standard input closed where /dev/null cannot be opened",
       [](ChildSetup& s, const TempDir& d) {
         WriteFile(d / "convbatch.log", kLog);
         s.close_stdin = true;
         s.no_dev_null = true;
       },
       "dx", ReportMessage("3") + kListing,
       [] { return geteuid() != 0 ? "needs root for a mount namespace of its own" : nullptr; }},
      // The same with a log of many reads: every name counts.
      {"standard input closed where /dev/null cannot be opened, 20,000 names",
       [](ChildSetup& s, const TempDir& d) {
         WriteFile(d / "convbatch.log", NumberedLog(20000));
         s.close_stdin = true;
         s.no_dev_null = true;
       },
       "x", ReportMessage("20000"),
       [] { return geteuid() != 0 ? "needs root for a mount namespace of its own" : nullptr; }},
  };
  cases.insert(cases.end(), std::begin(io), std::end(io));
  RunEach(cases, false);
}

// The keys of the terminal that TERM names, from its terminfo entry, are
// one key each, even where ECMA-48 would read them otherwise; a wrong TERM
// can make a key read as another.
TEST_F(Report, KeysOfTheTerminalThatTermNames) {
  WriteLog(kLog);
  const struct {
    const char* term;
    const char* label;
    std::string keys;
    std::string shown;
  } cases[] = {
      {"xterm-8bit", "Up, with the 8-bit CSI", "\233A", ReportMessage("3")},
      {"xterm-8bit", "F6, with the 8-bit CSI", "\23317~", ReportMessage("3")},
      {"vt52", "Left, ESC D, which does not list", "\033D", ReportMessage("3")},
      {"scoansi", "F1, ESC [ M, which is no mouse report", "\033[M", ReportMessage("3")},
      {"scoansi", "Page Up, ESC [ I, which is no focus report", "\033[I", ReportMessage("3")},
      {"wy50", "F1, Ctrl-A @ CR", "\x01@\r", ReportMessage("3")},
      {"", "ESC D with TERM unset: Alt-D, which lists", "\033Dx", ReportMessage("3") + kListing},
      // TERM naming another terminal than the one in use: a string of its
      // entry that only begins a sequence cuts none of the terminal's keys.
      {"att4418", "xterm's F5, though its Enter is ESC [", "\033[15~", ReportMessage("3")},
      {"adds200", "SS3 Up, though its Shift-Tab is ESC O", "\033OA", ReportMessage("3")},
      {"ansi80x25", "the Linux console's F1, though its F42 is ESC [ [", "\033[[A",
       ReportMessage("3")},
      // Replies to another program's query on the same terminal.
      {"xterm", "an OSC 11 reply, then d", "\033]11;rgb:0000/0000/0000\007dx",
       ReportMessage("3") + kListing},
      {"xterm", "a DCS reply, then x", "\033P1$r0m\033\\x", ReportMessage("3")},
      {"xterm", "DA1, a mode report and a cursor position report, then d",
       "\033[?62;22c\033[?2026;1$y\033[12;40Rdx", ReportMessage("3") + kListing},
      // A terminal left in the keyboard protocol or in modifyOtherKeys.
      {"xterm", "the keyboard protocol's Alt-d", "\033[100;3ux", ReportMessage("3") + kListing},
      {"xterm", "modifyOtherKeys' Alt-d", "\033[27;3;100~x", ReportMessage("3") + kListing},
      {"xterm", "the keyboard protocol's Left Shift alone and d released, then x",
       "\033[57441;2u\033[100;1:3ux", ReportMessage("3")},
      // A string of the entry that opens a control string is its key at once.
      {"ibm3151", "Insert, ESC P SP BS", "\033P \b", ReportMessage("3")},
      {"intext2", "F1, ESC P CR", "\033P\r", ReportMessage("3")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("TERM=") + c.term + ", " + c.label);
    ChildSetup setup = Setup();
    setup.term = c.term;
    std::string shown;
    ASSERT_NO_FATAL_FAILURE(PressAndFinish(setup, c.keys, &shown));
    EXPECT_EQ(shown, c.shown);
  }
}

// A terminfo entry that takes a second to read (a home directory on a
// network file system) is read in the key mode: Ctrl-C typed meanwhile is a
// key, not SIGINT.
TEST_F(Report, KeysTypedWhileTheEntryLoadsAreKeys) {
  WriteLog(kLog);
  std::string entry;
  for (const char* path : {"/lib/terminfo/x/xterm", "/usr/share/terminfo/x/xterm"})
    if (entry.empty() && Exists(path)) entry = ReadFile(path);
  ASSERT_FALSE(entry.empty()) << "no terminfo entry for xterm";
  ASSERT_EQ(mkdir((dir_ / "terminfo").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_ / "terminfo/x").c_str(), 0755), 0);
  const std::string fifo = dir_ / "terminfo/x/xslow";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ChildSetup setup = Setup();
  setup.term = "xslow";
  setup.env = {"TERMINFO=" + (dir_ / "terminfo")};
  PtySession run(kProgram, setup);
  ASSERT_TRUE(run.WaitForKeyWait()) << "no key mode while the entry loads";
  run.Send("\x03");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(run.Running()) << "ended before its entry was read: status " << run.status();
  // The entry, late; a writer that finds no reader gives up.
  int fd = -1;
  PollUntil(5000,
            [&] { return (fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; });
  ASSERT_GE(fd, 0) << "the program never opened its entry";
  fcntl(fd, F_SETFL, 0);
  EXPECT_EQ(write(fd, entry.data(), entry.size()), static_cast<ssize_t>(entry.size()));
  close(fd);
  ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
  EXPECT_EQ(run.Output(), ReportMessage("3"));
}

// Where no tinfo library of its own opens, ncurses' own holds the same
// functions: vt52's ESC D is still Left, which does not list.
TEST_F(Report, TerminfoFromTheCursesLibrary) {
  if (kAddressSanitizer) GTEST_SKIP() << "a preloaded library cannot come before the sanitizer";
  WriteLog(kLog);
  ChildSetup setup = Setup();
  setup.term = "vt52";
  setup.env = {"LD_PRELOAD=" + std::string(IO_FAULTS_PATH), "CONVLOG_NO_TINFO=1"};
  std::string shown;
  ASSERT_NO_FATAL_FAILURE(PressAndFinish(setup, "\033D", &shown));
  EXPECT_EQ(shown, ReportMessage("3"));
}

// Odd moments of a key wait: a signal inside the delay, a cut sequence, a
// hang-up, a read woken for nothing.
TEST_F(Report, ASignalInsideTheDelayKeepsTheKey) {
  WriteLog(kLog);
  PtySession run(kProgram, Setup());
  ASSERT_TRUE(run.WaitForKeyWait());
  run.Send("\033");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  run.Signal(SIGCONT);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  run.Send("d");
  ASSERT_TRUE(run.WaitForKeyWait(ReportMessage("3").size() + kListing.size()))
      << "Alt-d did not list";
  run.Send("x");
  ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
  EXPECT_EQ(run.Output(), ReportMessage("3") + kListing);
}

TEST_F(Report, ACutSequenceIsPassedOver) {
  WriteLog(kLog);
  {
    SCOPED_TRACE("a cut mouse report");
    PtySession run(kProgram, Setup());
    ASSERT_TRUE(run.WaitForKeyWait());
    run.Send("\033[M");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(run.Running()) << "ended on a cut report: status " << run.status();
    run.Send("x");
    ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
    EXPECT_EQ(run.Output(), ReportMessage("3"));
  }
  {
    SCOPED_TRACE("TERM=ibm3151, Alt-d, the start of its F4");
    ChildSetup setup = Setup();
    setup.term = "ibm3151";
    PtySession run(kProgram, setup);
    ASSERT_TRUE(run.WaitForKeyWait());
    run.Send("\033d");
    ASSERT_NO_FATAL_FAILURE(EndAtTheSecondWait(run, "x"));
  }
}

// Under nohup a hang-up is no signal: the read fails, and the program ends
// at once rather than reading on; inside an OSC string's longer delay too,
// after a stop and a continue that leave an interrupted call's errno
// behind: a read of nothing is the end, never read again.
TEST_F(Report, AHangUpInsideTheDelayEndsItWithoutASpin) {
  WriteLog(kLog);
  const struct {
    const char* label;
    std::string keys;
    bool stop;  // stopped and continued inside the delay
  } cases[] = {
      {"Escape's delay", "\033", false},
      {"an OSC's delay, after a stop", "\033]11;rgb:00", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ChildSetup setup = Setup();
    setup.ignore_sighup = true;
    PtySession run(kProgram, setup);
    ASSERT_TRUE(run.WaitForKeyWait());
    run.Send(c.keys);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (c.stop) {
      run.Signal(SIGSTOP);
      ASSERT_TRUE(PollUntil(2000, [&] { return ProcessState(run.pid()) == 'T'; })) << "not stopped";
    }
    run.Signal(SIGCONT);
    run.HangUp();
    ASSERT_TRUE(run.WaitForExit(2000)) << "still running after the hang-up";
    EXPECT_TRUE(ExitedWith(run.status(), 0)) << run.status();
    EXPECT_LT(run.cpu_seconds(), 0.5) << "busy after the hang-up";
  }
}

// With descriptors 3 to 99 taken, the terminal is descriptor 100, which is
// the byte 'd': a failed read must give no byte at all.
TEST_F(Report, AFailedReadGivesNoKey) {
  WriteLog(kLog);
  ChildSetup setup = Setup();
  setup.open_fds_below = 100;
  setup.ignore_sighup = true;  // so that the read fails, rather than a signal ending it
  setup.stdout_file = dir_ / "out";
  PtySession run(kProgram, setup);
  ASSERT_TRUE(run.WaitForKeyWait());
  run.HangUp();
  ASSERT_TRUE(run.WaitForExit(2000)) << "still running after the hang-up";
  EXPECT_EQ(ReadFile(dir_ / "out"), ReportMessage("3")) << "a failed read listed";
}

// Another process setting the terminal's line discipline wakes its readers
// with EAGAIN: the wait goes on.
TEST_F(Report, AReadWokenForNothingWaitsOn) {
  WriteLog(kLog);
  PtySession run(kProgram, Setup());
  ASSERT_TRUE(run.WaitForKeyWait());
  // Several times, so that some find the program inside its read.
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(run.SetLineDiscipline()) << "the line discipline cannot be set here";
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(run.Running()) << "ended without a key: status " << run.status();
  run.Send("dx");
  ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
  EXPECT_EQ(run.Output(), ReportMessage("3") + kListing);
}

// Without /proc the log is opened by its name, looked at first and checked
// after: still only a regular file is a log, nothing blocks, and standard
// input is never taken for the log.
TEST_F(Report, WithoutProc) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace of its own";
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's runtime needs /proc";
  if (!CanMakeEmptyProc())
    GTEST_SKIP() << "no mount namespace with an empty /proc can be made here";
  RunEach(LogPlaces(), true);
}

// A holder that takes the lease again at once after every break. With /proc
// the open waits for the break, and a waiting open is one that no write
// lease can be taken over, so the log is read. Without /proc each try fails
// and breaks the lease anew: the log is given up after the bounded wait, as
// no log, and the key is still read. The preloaded pause ends once the
// holder has the lease again, so every try meets it.
void RunUnderARetakenLease(const ChildSetup& setup, const std::string& log,
                           const std::string& retaken, std::string* shown) {
  HoldUnderWriteLease(log, 0, retaken);
  if (!lease_not_taken.empty()) return;
  PtySession run(kProgram, setup);
  // Without /proc, 4,600 tries, each a round trip to the holder.
  ASSERT_TRUE(run.WaitForKeyWait(0, 20000)) << "no key wait; status " << run.status();
  run.Send(setup.empty_proc ? "d" : "dx");
  ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
  *shown = run.Output();
}

TEST_F(Report, ALeaseTakenAgainAtEveryBreak) {
  bool without_proc = geteuid() == 0 && !kAddressSanitizer && CanMakeEmptyProc();
  for (bool with_proc : {true, false}) {
    SCOPED_TRACE(with_proc ? "with /proc" : "without /proc");
    if (!with_proc && !without_proc) {
      std::printf("row skipped: without /proc: needs root, no sanitizer, a mount namespace\n");
      continue;
    }
    std::string retaken = dir_ / (with_proc ? "retaken" : "retaken_without_proc");
    ASSERT_EQ(mkfifo(retaken.c_str(), 0600), 0);
    std::remove(Log().c_str());
    WriteLog(kLog);
    ChildSetup setup = Setup();
    setup.empty_proc = !with_proc;
    if (!with_proc) {
      setup.env = {std::string("LD_PRELOAD=") + IO_FAULTS_PATH, "CONVLOG_LEASE_RETAKEN=" + retaken};
    }
    std::string shown = "(not run)";
    RunUnderARetakenLease(setup, Log(), retaken, &shown);
    EndLeaseHolder();
    if (!lease_not_taken.empty()) GTEST_SKIP() << lease_not_taken;
    if (HasFatalFailure()) return;
    EXPECT_EQ(shown, with_proc ? ReportMessage("3") + kListing : "");
  }
}

// The key mode clears whatever of the user's input processing would change a
// key: with IGNCR, Enter would never arrive; with ISTRIP, the lead byte of
// 中 (0xE4) would lose its top bit and read as d; with PARMRK, the byte 0xFF
// would come twice, and the second would be left for the shell; with ICRNL,
// ibm3151's F4 (ESC d CR) would be Alt-d and list; with INLCR, dp8242's F3
// (LF ESC c) would be Enter and leave ESC c; with IEXTEN, IUCLC would make
// a focus report a key. Whatever the user's flags, the same mode comes back.
TEST_F(Report, KeyModeFromUnusualUserModes) {
  WriteLog(kLog);
  const struct {
    const char* label;
    tcflag_t on, off;
    const char* term;
    std::string keys;
  } cases[] = {
      {"igncr, Enter", IGNCR, 0, "xterm", "\r"},
      {"istrip, a CJK character", ISTRIP, 0, "xterm", "\xE4\xB8\xAD"},
      {"parmrk, the byte 0xFF", PARMRK, 0, "xterm", "\xFF"},
      {"-icrnl, Enter", 0, ICRNL, "xterm", "\r"},
      {"inlcr, Ctrl-J", INLCR, 0, "xterm", "\n"},
      {"inlcr and -icrnl, Enter", INLCR, ICRNL, "xterm", "\r"},
      {"icrnl, ibm3151's F4", ICRNL, 0, "ibm3151", "\033d\r"},
      {"inlcr, dp8242's F3", INLCR, 0, "dp8242", "\n\033c"},
      {"iuclc, a focus report, then x", IUCLC, 0, "xterm", "\033[Ix"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ChildSetup setup = Setup();
    setup.input_flags = c.on;
    setup.input_flags_off = c.off;
    setup.term = c.term;
    std::string shown;
    ASSERT_NO_FATAL_FAILURE(PressAndFinish(setup, c.keys, &shown));
    EXPECT_EQ(shown, ReportMessage("3"));
  }
}

// While the program waits, the terminal's mode is the user's with exactly
// the key mode's flags cleared: no echo, no line editing, no signal keys
// (BRKINT would make a break SIGINT), no flow control, no input changes.
TEST_F(Report, TheKeyModeIsTheUsersWithInputProcessingOff) {
  WriteLog(kLog);
  ChildSetup setup = Setup();
  setup.input_flags = kKeyModeInputOff | IXANY | IMAXBEL | IUTF8 | INPCK;
  PtySession run(kProgram, setup);
  ASSERT_TRUE(run.WaitForKeyWait());
  termios expected = KeyModeOf(run.initial_mode());
  termios now = run.Mode();
  EXPECT_EQ(now.c_iflag, expected.c_iflag);
  EXPECT_EQ(now.c_lflag, expected.c_lflag);
  EXPECT_EQ(now.c_oflag, expected.c_oflag);
  EXPECT_EQ(now.c_cflag, expected.c_cflag);
  EXPECT_TRUE(SameMode(now, expected));
  run.Send("x");
  ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
}

// At a terminal too the listing ends with the table's last entry, and
// nothing comes after it.
TEST_F(Report, AListingOf999EntriesAtATerminal) {
  std::string listing;
  WriteLog(NumberedLog(1200, &listing));
  ListAndFinish(Setup(), "d", ReportMessage("1200"), listing);
}

TEST_F(Report, CountsEveryLineAndListsTheFirst999) {
  std::string listing;
  WriteLog(NumberedLog(1200, &listing));
  ChildSetup setup = Setup();
  setup.stdout_file = dir_ / "out";
  std::string shown;
  // Both keys at once: the second waits in the queue for the second read.
  ASSERT_NO_FATAL_FAILURE(PressAndFinish(setup, "dx", &shown));
  EXPECT_EQ(shown, "") << "redirected output reached the terminal";
  EXPECT_EQ(ReadFile(dir_ / "out"), ReportMessage("1200") + listing);
}

// Names may hold bytes a terminal would obey or hide; at a terminal they are
// shown, in a file they stay exactly as they were read, zero bytes and all.
TEST_F(Report, NamesShownAtATerminalKeptInAFile) {
  const struct {
    std::string name;   // as the log holds it
    std::string shown;  // as a terminal shows it
  } names[] = {
      {"evil\033[2J.pcx", "evil^[[2J.pcx"},
      {std::string("ab\0cd.pcx", 9), "ab^@cd.pcx"},
      {"next.pcx", "next.pcx"},
      {"lat\xE9n1.pcx", "latM-in1.pcx"},
      {"del\x7F\x9B\xC2\x9B.pcx", "del^?M-^[M-^[.pcx"},
      {"evil\xE2\x80\xAEgnp.exe", "evil<U+202E>gnp.exe"},
      {"fmt\xE2\x81\xAF\xF0\x9D\x85\xB3.pcx", "fmt<U+206F><U+1D173>.pcx"},
      {"caf\xC3\xA9\xE4\xB8\xAD.pcx", "caf\xC3\xA9\xE4\xB8\xAD.pcx"},
      // Split over two entries, a character still whole.
      {std::string(28, 'a') + "\xC3\xA9.pcx", std::string(28, 'a') + "\xC3\xA9.pcx"},
  };
  std::string log, shown, raw;
  for (const auto& n : names) {
    log += n.name + "\r\n";
    shown += n.shown + "\n";
    raw += n.name + "\n";
  }
  WriteLog(log);
  ASSERT_NO_FATAL_FAILURE(ListAndFinish(Setup(), "d", ReportMessage("9"), shown));
  ChildSetup setup = Setup();
  setup.stdout_file = dir_ / "out";
  std::string on_terminal;
  ASSERT_NO_FATAL_FAILURE(PressAndFinish(setup, "dx", &on_terminal));
  EXPECT_EQ(on_terminal, "");
  EXPECT_EQ(ReadFile(dir_ / "out"), ReportMessage("9") + raw);
}

// Whatever was written is in the pipe before each wait: at a terminal line
// buffering would hide a missing flush.
TEST_F(Report, OutputReachesAPipeBeforeEachWait) {
  WriteLog(kLog);
  SmallPipe out;
  ChildSetup setup = Setup();
  setup.stdout_fd = out.writer();
  PtySession run(kProgram, setup);
  out.CloseWriter();
  ASSERT_TRUE(run.WaitForKeyWait());
  EXPECT_EQ(out.Read(ReportMessage("3").size(), PtySession::kWaitMs), ReportMessage("3"));
  run.Send("d");
  EXPECT_EQ(out.Read(kListing.size(), PtySession::kWaitMs), kListing);
  ASSERT_TRUE(run.Running()) << "did not wait after the listing";
  run.Send("x");
  ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
}

// A non-blocking pipe whose reader is slow: every byte still arrives, also
// when SIGCONT keeps interrupting the writes, and when every write takes one
// byte only.
TEST_F(Report, ANonBlockingPipeReadSlowlyGetsTheWholeListing) {
  std::string listing;
  WriteLog(NumberedLog(1200, &listing));
  const std::string all = ReportMessage("1200") + listing;
  const struct {
    const char* label;
    std::size_t step;  // bytes a read
    int pause_ms;      // between reads
    bool sigcont;
    bool one_byte_writes;
  } cases[] = {
      {"a slow reader", 512, 2, false, false},
      // Waiting for it costs no processor time.
      {"a reader that pauses", 4096, 150, false, false},
      {"SIGCONT during the listing", 512, 2, true, false},
      {"one byte a write (skipped under the sanitizer, whose runtime must be loaded first)", 512, 2,
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.one_byte_writes && kAddressSanitizer) continue;
    SmallPipe out;
    fcntl(out.writer(), F_SETFL, fcntl(out.writer(), F_GETFL) | O_NONBLOCK);
    ChildSetup setup = Setup();
    setup.stdout_fd = out.writer();
    if (c.one_byte_writes) {
      setup.env = {std::string("LD_PRELOAD=") + IO_FAULTS_PATH, "CONVLOG_ONE_BYTE_WRITES=1"};
    }
    PtySession run(kProgram, setup);
    out.CloseWriter();
    ASSERT_TRUE(run.WaitForKeyWait());
    run.Send("dx");
    std::atomic<bool> reading{true};
    std::thread interrupter([&] {
      for (int i = 0; c.sigcont && reading && i < 400; ++i) {
        run.Signal(SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    std::string got = out.Read(all.size() + 1, PtySession::kWaitMs, c.step, c.pause_ms);
    reading = false;
    interrupter.join();
    ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
    // Signals and one-byte writes cost time of their own.
    if (!c.one_byte_writes && !c.sigcont) {
      EXPECT_LT(run.cpu_seconds(), 0.3) << "busy while the pipe was full";
    }
    EXPECT_EQ(got.size(), all.size());
    EXPECT_EQ(got, all);
  }
}

// A poll that fails while the listing waits for a full non-blocking output
// is an output failure: the listing ends there, and the second wait takes
// its key as ever.
TEST_F(Report, AFailedPollWhileWritingEndsTheListing) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's runtime must be loaded first";
  std::string listing;
  WriteLog(NumberedLog(1200, &listing));
  const std::string all = ReportMessage("1200") + listing;
  SmallPipe out;
  fcntl(out.writer(), F_SETFL, fcntl(out.writer(), F_GETFL) | O_NONBLOCK);
  ChildSetup setup = Setup();
  setup.stdout_fd = out.writer();
  setup.env = {std::string("LD_PRELOAD=") + IO_FAULTS_PATH, "CONVLOG_POLL_FAILS=1:ENOMEM"};
  PtySession run(kProgram, setup);
  out.CloseWriter();
  ASSERT_TRUE(run.WaitForKeyWait());
  run.Send("dx");
  std::string got = out.Read(all.size() + 1, PtySession::kWaitMs, 4096, 50);
  ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
  EXPECT_EQ(got.rfind(ReportMessage("1200"), 0), 0u);
  EXPECT_LT(got.size(), all.size()) << "the listing went on after the failure";
  EXPECT_EQ(all.compare(0, got.size(), got), 0) << "not the listing's start";
  EXPECT_LT(run.cpu_seconds(), 0.3);
}

// `count` names of 16 bytes each with its CR LF, so that 4,096 fill a read
// of the log and a block of the file.
std::string SixteenByteNames(int count) {
  std::string names;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "img_%06d.pcx\r\n", i);
    names += name;
  }
  return names;
}

// Faults and races of the disk while the log is read (a failing disk, NFS,
// FUSE), made by a preloaded library: a read error ends the load with what
// was read, with no retry, crash or hang; an interrupted read is tried
// again; a log cut short, grown or made a hole meanwhile counts what it held
// when opened. 16-byte lines: 4,096 fill the first read. Skipped under the
// sanitizer, whose runtime must be loaded before any other library.
TEST_F(Report, AReadErrorEndsTheLoadWithWhatWasRead) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's runtime must be loaded first";
  const std::string log = SixteenByteNames(8192);
  const struct {
    const char* label;
    std::vector<std::string> env;
    const char* names;
  } cases[] = {
      {"EIO from the second read", {"CONVLOG_EIO_FROM=65536"}, "4096"},
      {"EIO from the start", {"CONVLOG_EIO_FROM=0"}, "0"},
      {"one EINTR, tried again", {"CONVLOG_EINTR_AT=65536"}, "8192"},
      {"one EINTR, then the log cut short",
       {"CONVLOG_EINTR_AT=65536", "CONVLOG_CUT_TO=65536"},
       "4096"},
      {"cut short after the first read",
       {"CONVLOG_RACE=cut@pread", "CONVLOG_RACE_AT=65536"},
       "4096"},
      {"names appended after the first read", {"CONVLOG_RACE=grow@pread"}, "8192"},
      {"names appended after the opening, before the first read",
       {"CONVLOG_RACE=grow@read"},
       "8192"},
      // The hole is text without a line break: one more name.
      {"a hole punched after the first read",
       {"CONVLOG_RACE=punch@pread", "CONVLOG_RACE_AT=65536"},
       "4097"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteLog(log);
    ChildSetup setup = Setup();
    setup.env = c.env;
    setup.env.push_back(std::string("LD_PRELOAD=") + IO_FAULTS_PATH);
    PtySession run(kProgram, setup);
    ASSERT_TRUE(run.WaitForKeyWait()) << "no key wait";
    EXPECT_LT(run.CpuSecondsSoFar(), 0.5);
    run.Send("x");
    ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
    EXPECT_EQ(run.Output(), ReportMessage(c.names));
  }
}

// A log that changes while its holes are sought: 8,192 names, a hole of
// 64 KiB, 4,096 names more. Made a hole from the hole on once the first
// data was found, the rest is one hole, text without a line break: 8,193,
// not 8,192 as if the log ended there. Cut to one byte short of the hole's
// end once the hole was found, it is read rather than skipped, up to where
// the log now ends: 8,193 again.
TEST_F(Report, ALogChangedWhileItsHolesAreSought) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's runtime must be loaded first";
  // 16-byte lines, so that the names end where a block of the file ends and
  // no zeros of that block come before the hole.
  const std::string head = SixteenByteNames(8192);
  const off_t hole_at = static_cast<off_t>(head.size());
  const off_t tail_at = hole_at + 65536;
  const struct {
    const char* label;
    std::vector<std::string> env;
    const char* names;
  } cases[] = {
      // The hole's zeros begin the first name after it.
      {"as it is", {}, "12288"},
      {"the rest made a hole once the first data was found",
       {"CONVLOG_RACE=punch@seek", "CONVLOG_RACE_AT=" + std::to_string(hole_at)},
       "8193"},
      {"cut to one byte short of the hole's end once it was found",
       {"CONVLOG_RACE=cut@seek2", "CONVLOG_RACE_AT=" + std::to_string(tail_at - 1)},
       "8193"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::remove(Log().c_str());
    WriteSparse(Log(), head, tail_at, SixteenByteNames(4096));
    ChildSetup setup = Setup();
    setup.env = c.env;
    setup.env.push_back(std::string("LD_PRELOAD=") + IO_FAULTS_PATH);
    std::string shown;
    ASSERT_NO_FATAL_FAILURE(PressAndFinish(setup, "x", &shown));
    EXPECT_EQ(shown, ReportMessage(c.names));
  }
}

// Signals that come while the user's mode is put back at exit, and a
// terminal hung up between the check that the program is in the foreground
// and the write: the user's mode stays, SIGTERM ends the program as it
// would at any other time, and a failing write is not tried for ever.
TEST_F(Report, WhileTheModeIsPutBackAtExit) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's runtime must be loaded first";
  WriteLog(kLog);
  const struct {
    const char* at_restore;
    int signal;      // that ends the program, or 0 for status 0
    bool mode_back;  // the user's mode afterwards
  } cases[] = {{"SIGCONT", 0, true}, {"SIGTERM", SIGTERM, true}, {"EIO", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at_restore);
    ChildSetup setup = Setup();
    setup.env = {std::string("LD_PRELOAD=") + IO_FAULTS_PATH,
                 std::string("CONVLOG_AT_RESTORE=") + c.at_restore};
    PtySession run(kProgram, setup);
    ASSERT_TRUE(run.WaitForKeyWait());
    run.Send("x");
    ASSERT_TRUE(run.WaitForExit(2000)) << "still running";
    if (c.signal == 0) {
      EXPECT_TRUE(ExitedWith(run.status(), 0)) << run.status();
    } else {
      EXPECT_TRUE(WIFSIGNALED(run.status()) && WTERMSIG(run.status()) == c.signal) << run.status();
    }
    EXPECT_LT(run.cpu_seconds(), 0.5);
    if (c.mode_back) {
      EXPECT_TRUE(SameMode(run.Mode(), run.initial_mode()));
    }
    EXPECT_EQ(run.Output(), ReportMessage("3"));
  }
}

// Standard output that takes nothing (a write returns 0) ends the listing;
// the program still waits for its second key, and does not spin.
TEST_F(Report, OutputThatTakesNothingEndsTheListing) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's runtime must be loaded first";
  WriteLog(NumberedLog(999));
  ChildSetup setup = Setup();
  setup.stdout_file = dir_ / "out";
  setup.env = {std::string("LD_PRELOAD=") + IO_FAULTS_PATH, "CONVLOG_ZERO_WRITES=1"};
  PtySession run(kProgram, setup);
  ASSERT_TRUE(run.WaitForKeyWait());
  run.Send("d");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(run.Running()) << "no second wait";
  EXPECT_LT(run.CpuSecondsSoFar(), 0.2) << "busy with output that takes nothing";
  run.Send("x");
  ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
  EXPECT_EQ(ReadFile(dir_ / "out"), "");
}

// A process's descriptors, each as "N target", in order.
std::vector<std::string> HeldDescriptors(pid_t pid) {
  std::vector<std::pair<int, std::string>> fds;
  std::error_code e;
  const std::filesystem::path dir = "/proc/" + std::to_string(pid) + "/fd";
  for (auto it = std::filesystem::directory_iterator(dir, e);
       !e && it != std::filesystem::directory_iterator(); it.increment(e)) {
    std::error_code gone;
    std::string target = std::filesystem::read_symlink(it->path(), gone).string();
    if (!gone) fds.emplace_back(std::stoi(it->path().filename().string()), target);
  }
  std::sort(fds.begin(), fds.end());
  std::vector<std::string> held;
  held.reserve(fds.size());
  for (const auto& [fd, target] : fds) held.push_back(std::to_string(fd) + " " + target);
  return held;
}

// While it waits for a key the program holds its three standard streams and
// the terminal, nothing else: the log is closed, and a stream closed at
// start is /dev/null. Standard input, a pipe, is not closed.
TEST_F(Report, DescriptorsAtTheKeyWait) {
  WriteLog(kLog);
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  const struct {
    const char* label;
    bool closed;  // standard input and error closed at start
    std::string stdin_is;
  } cases[] = {{"all three open, standard input a pipe", false, "pipe:"},
               {"standard input and error closed", true, "/dev/null"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ChildSetup setup = Setup();
    if (c.closed) {
      setup.close_stdin = setup.close_stderr = true;
    } else {
      setup.stdin_fd = input[0];
    }
    PtySession run(kProgram, setup);
    ASSERT_TRUE(run.WaitForKeyWait());
    // The entry of TERM is read just after the key mode comes on: what is
    // held once the program sits in its key wait.
    std::vector<std::string> held;
    PollUntil(1000, [&] { return (held = HeldDescriptors(run.pid())).size() == 4; });
    ASSERT_EQ(held.size(), 4u) << testing::PrintToString(held);
    EXPECT_EQ(held[0].rfind("0 " + c.stdin_is, 0), 0u) << held[0];
    EXPECT_EQ(held[2], c.closed ? "2 /dev/null" : held[1].replace(0, 1, "2")) << held[2];
    EXPECT_EQ(held[3], "3 /dev/tty");
    run.Send("x");
    ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
  }
  close(input[0]);
  close(input[1]);
}

// Where the first open of /dev/null fails (ENFILE, say), the next fills
// every standard descriptor still closed, so that the terminal, opened
// later, never stands in for standard output or error.
TEST_F(Report, TheStandardDescriptorsAreFilledThoughAnOpenOfDevNullFails) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's runtime must be loaded first";
  WriteLog(kLog);
  const struct {
    const char* label;
    bool close_stdin, close_stdout, close_stderr;
  } cases[] = {
      {"0<&- 1>&-", true, true, false},
      {"1>&- 2>&-", false, true, true},
      {"0<&- 1>&- 2>&-", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ChildSetup setup = Setup();
    setup.close_stdin = c.close_stdin;
    setup.close_stdout = c.close_stdout;
    setup.close_stderr = c.close_stderr;
    setup.env = {std::string("LD_PRELOAD=") + IO_FAULTS_PATH, "CONVLOG_DEV_NULL_FAILS=1"};
    PtySession run(kProgram, setup);
    ASSERT_TRUE(run.WaitForKeyWait());
    ASSERT_TRUE(PollUntil(PtySession::kWaitMs, [&] { return BlockedInKeyWait(run.pid()); }));
    std::vector<std::string> held = HeldDescriptors(run.pid());
    ASSERT_EQ(held.size(), 4u) << testing::PrintToString(held);
    EXPECT_EQ(held[1], "1 /dev/null");
    EXPECT_EQ(held[3], "3 /dev/tty") << "the terminal in a standard stream's place";
    if (c.close_stdin) {
      EXPECT_EQ(held[0], "0 /dev/null");
    }
    if (c.close_stderr) {
      EXPECT_EQ(held[2], "2 /dev/null");
    }
    run.Send("dx");
    ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
    EXPECT_EQ(run.Output(), "");
  }
}

// The log is closed before the first wait: no descriptor of the program's
// names it, and another process may take a write lease on it (which needs
// every other descriptor of it closed), also where standard input was
// closed and /dev holds nothing but tty, so that the log and then the
// terminal took descriptor 0.
TEST_F(Report, TheLogIsClosedBeforeTheFirstWait) {
  WriteLog(kLog);
  for (bool crowded : {false, true}) {
    SCOPED_TRACE(crowded ? "standard input closed, no /dev/null" : "all three open");
    ChildSetup setup = Setup();
    if (crowded) {
      if (geteuid() != 0) GTEST_SKIP() << "needs root, for a mount namespace";
      setup.close_stdin = setup.no_dev_null = true;
    }
    PtySession run(kProgram, setup);
    ASSERT_TRUE(run.WaitForKeyWait()) << "no key wait; status " << run.status();
    for (const std::string& held : HeldDescriptors(run.pid()))
      EXPECT_EQ(held.find("convbatch.log"), std::string::npos) << held;
    int log = open(Log().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(log, 0);
    EXPECT_EQ(fcntl(log, F_SETLEASE, F_RDLCK), 0) << "the log is still open: " << strerror(errno);
    fcntl(log, F_SETLEASE, F_UNLCK);
    close(log);
    run.Send("x");
    ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
    EXPECT_EQ(run.Output(), ReportMessage("3"));
  }
}

// Standard input is left open while the program waits: a writer into a
// pipe there gets no EPIPE, with or without a log.
TEST_F(Report, StandardInputStaysOpenWhileItWaits) {
  for (bool log : {false, true}) {
    SCOPED_TRACE(log ? "a log" : "no log");
    if (log) WriteLog(kLog);
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    ChildSetup setup = Setup();
    setup.stdin_fd = input[0];
    PtySession run(kProgram, setup);
    close(input[0]);
    ASSERT_TRUE(run.WaitForKeyWait());
    // A write into a pipe with no reader would raise SIGPIPE here.
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    EXPECT_EQ(write(input[1], "typed\n", 6), 6) << strerror(errno);
    sigaction(SIGPIPE, &before, nullptr);
    close(input[1]);
    run.Send("x");
    ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
  }
}

// A standard output of records (a SOCK_SEQPACKET socket) gets the message as
// it was written, and never an empty record after a flush. Read while the
// program waits, when an empty record cannot be the socket's end.
TEST_F(Report, NoEmptyWriteAfterAFlush) {
  WriteLog(kLog);
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets), 0);
  ChildSetup setup = Setup();
  setup.stdout_fd = sockets[1];
  PtySession run(kProgram, setup);
  close(sockets[1]);
  ASSERT_TRUE(run.WaitForKeyWait());
  std::string all;
  std::vector<ssize_t> sizes;
  char record[65536];
  for (int i = 0; i < 64; ++i) {
    ssize_t n = recv(sockets[0], record, sizeof record, MSG_DONTWAIT);
    if (n < 0) break;  // nothing more for now
    sizes.push_back(n);
    all.append(record, static_cast<std::size_t>(n));
  }
  close(sockets[0]);
  EXPECT_EQ(all, ReportMessage("3"));
  EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 0), 0) << testing::PrintToString(sizes);
  run.Send("x");
  ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
}

// A terminal whose mode cannot be read is left as it is: no key can be read,
// and the program ends as without a terminal.
TEST_F(Report, AModeThatCannotBeReadLeavesTheTerminalAlone) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's runtime must be loaded first";
  WriteLog(kLog);
  ChildSetup setup = Setup();
  setup.env = {std::string("LD_PRELOAD=") + IO_FAULTS_PATH, "CONVLOG_TCGETATTR_FAILS=1"};
  PtySession run(kProgram, setup);
  ASSERT_TRUE(run.WaitForExit()) << "still running";
  EXPECT_TRUE(ExitedWith(run.status(), 0)) << run.status();
  EXPECT_TRUE(SameMode(run.Mode(), run.initial_mode()));
  EXPECT_EQ(run.Output(), ReportMessage("3"));
}

// The mask while the program waits is the one it started with: a SIGTERM
// that its parent blocked stays blocked (the wait goes on, and x ends it
// normally), while a real-time signal still ends it with the mode put back.
TEST_F(Report, TheSignalMaskIsTheOneItStartedWith) {
  WriteLog(kLog);
  ChildSetup setup = Setup();
  setup.blocked = {SIGTERM};
  {
    PtySession run(kProgram, setup);
    ASSERT_TRUE(run.WaitForKeyWait());
    run.Signal(SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(run.Running()) << "a blocked SIGTERM ended it";
    EXPECT_TRUE(InKeyMode(run.Mode()));
    run.Send("x");
    ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
  }
  {
    PtySession run(kProgram, setup);
    ASSERT_TRUE(run.WaitForKeyWait());
    run.Signal(SIGRTMIN + 1);
    ASSERT_TRUE(run.WaitForExit());
    EXPECT_TRUE(WIFSIGNALED(run.status()) && WTERMSIG(run.status()) == SIGRTMIN + 1)
        << run.status();
    EXPECT_TRUE(SameMode(run.Mode(), run.initial_mode()));
  }
}

// Without /proc the log is looked at, then opened by its name: a FIFO or a
// link to the terminal put in its place between the two is no log, and
// opening it waits for nothing.
TEST_F(Report, WithoutProcWhatTakesTheLogsPlaceAfterTheLook) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace of its own";
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's runtime needs /proc";
  if (!CanMakeEmptyProc())
    GTEST_SKIP() << "no mount namespace with an empty /proc can be made here";
  for (const char* race : {"fifo@stat", "tty@stat"}) {
    SCOPED_TRACE(race);
    std::remove(Log().c_str());
    WriteLog(kLog);
    ChildSetup setup = Setup();
    setup.empty_proc = true;
    setup.env = {std::string("LD_PRELOAD=") + IO_FAULTS_PATH, std::string("CONVLOG_RACE=") + race};
    std::string shown;
    ASSERT_NO_FATAL_FAILURE(PressAndFinish(setup, "d", &shown));
    EXPECT_EQ(shown, "");
  }
  // A free terminal in the log's place, for a program with no controlling
  // terminal and none on its descriptors: opened, if at all, without being
  // taken as its controlling terminal, so no key is waited for.
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::remove(Log().c_str());
  WriteLog(kLog);
  ChildSetup setup = Setup();
  setup.empty_proc = true;
  setup.env = {std::string("LD_PRELOAD=") + IO_FAULTS_PATH, "CONVLOG_RACE=pty@stat",
               std::string("CONVLOG_PTY=") + ptsname(master)};
  DetachedResult r = RunDetached(kProgram, setup, 5000);
  close(master);
  EXPECT_FALSE(r.timed_out) << "took the terminal in the log's place as its own";
  EXPECT_TRUE(ExitedWith(r.status, 0)) << r.status;
  EXPECT_EQ(r.out, "");
}

// What takes the log's place between the look and the open is never read
// as the log. With /proc the file that was looked at is opened through its
// descriptor: a FIFO swapped in is never opened (its blocked writer stays
// blocked), and a log removed meanwhile is still the log, never standard
// input. Without /proc the name is opened again, without blocking: a FIFO
// there is opened and closed at once, never read (its writer is released),
// and a log removed meanwhile is no log.
TEST_F(Report, WhatTakesTheLogsPlaceAfterTheLook) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's runtime must be loaded first";
  const struct {
    const char* label;
    bool with_proc;
    const char* race;
    std::string shown;
  } cases[] = {
      {"a FIFO after the look", true, "fifo@look", ReportMessage("3")},
      {"the log removed after the look", true, "unlink@look", ReportMessage("3")},
      {"without /proc, a FIFO after the look", false, "fifo@stat", ""},
      {"without /proc, the log removed after the look", false, "unlink@stat", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (!c.with_proc && (geteuid() != 0 || !CanMakeEmptyProc())) {
      std::printf("row skipped: %s: no mount namespace with an empty /proc here\n", c.label);
      continue;
    }
    TempDir dir;
    WriteFile(dir / "convbatch.log", kLog);
    WriteFile(dir / "other.txt", "other.pcx\r\n");
    const std::string fifo = dir / "convbatch.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    pid_t writer = StartInChild([&] {
      alarm(30);
      int fd = open(fifo.c_str(), O_WRONLY);
      return fd >= 0 && write(fd, "x", 1) == 1 ? 0 : 1;
    });
    ChildSetup setup;
    setup.dir = dir.path();
    setup.stdin_file = dir / "other.txt";
    setup.empty_proc = !c.with_proc;
    setup.env = {std::string("LD_PRELOAD=") + IO_FAULTS_PATH,
                 std::string("CONVLOG_RACE=") + c.race};
    std::string shown;
    PressAndFinish(setup, "x", &shown);
    // A writer to be released is given 5 s; one that must stay blocked, 0.3 s.
    bool fifo_race = std::string(c.race).rfind("fifo", 0) == 0;
    bool released = WaitUntilChildEnded(writer, fifo_race && !c.with_proc ? 5000 : 300);
    EndChildGroup(writer);
    if (HasFatalFailure()) return;
    EXPECT_EQ(shown, c.shown);
    if (fifo_race) {
      EXPECT_EQ(released, !c.with_proc) << "the FIFO's writer";
    }
  }
}

// From the first wait to the end, keys are keys: typed while a listing is
// held up by a reader that does not read, they are neither echoed nor
// signals, and the next wait takes them.
TEST_F(Report, KeysTypedDuringAListingAreKeys) {
  WriteLog(NumberedLog(999));
  for (const char* key : {"\x03", "q", "\x1A"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(key)));
    SmallPipe out;
    ChildSetup setup = Setup();
    setup.stdout_fd = out.writer();
    PtySession run(kProgram, setup);
    out.CloseWriter();
    ASSERT_TRUE(run.WaitForKeyWait());
    run.Send("d");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(run.Running()) << "the listing was not held up";
    run.Send(key);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(run.Output(), "") << "echoed";
    out.Read(1 << 20, PtySession::kWaitMs);
    ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
  }
}

// No mode is left to restore; what matters is that it ends at once and does
// not spin on a terminal that is gone.
TEST_F(Report, TerminalHangUpEndsTheWait) {
  WriteFile(Log(), "a.pcx\r\n");
  for (bool ignore_sighup : {false, true}) {
    SCOPED_TRACE(ignore_sighup ? "SIGHUP ignored" : "SIGHUP default");
    ChildSetup setup = Setup();
    setup.ignore_sighup = ignore_sighup;
    PtySession run(kProgram, setup);
    ASSERT_TRUE(run.WaitForKeyWait());
    run.HangUp();
    ASSERT_TRUE(run.WaitForExit(5000)) << "still waiting after the hang-up";
    bool by_sighup = WIFSIGNALED(run.status()) && WTERMSIG(run.status()) == SIGHUP;
    EXPECT_TRUE(ExitedWith(run.status(), 0) || (by_sighup && !ignore_sighup)) << run.status();
    EXPECT_LT(run.cpu_seconds(), 0.5);
  }
}

TEST_F(Report, UnreadableLogIsNoLogForAnotherUser) {
  TempDir bin;
  if (!NobodyCanReach(dir_.path()) || !NobodyCanReach(bin.path())) {
    GTEST_SKIP() << "the user nobody cannot reach " << dir_.path()
                 << " (TMPDIR lies inside a directory only root may enter)";
  }
  WriteFile(Log(), "a.pcx\r\n");
  ASSERT_EQ(chmod(Log().c_str(), 0), 0);
  const std::string program = CopyExecutable(kProgram, bin);
  // Without /proc the open by name is refused at once, never retried as
  // though a lease held it.
  bool without_proc = !kAddressSanitizer && CanMakeEmptyProc();
  for (bool with_proc : {true, false}) {
    SCOPED_TRACE(with_proc ? "with /proc" : "without /proc");
    if (!with_proc && !without_proc) continue;
    ChildSetup setup = Setup();
    setup.as_nobody = true;
    setup.empty_proc = !with_proc;
    PtySession run(program, setup);
    ASSERT_TRUE(run.WaitForKeyWait());
    run.Send("d");
    ASSERT_TRUE(run.WaitForExit());
    EXPECT_TRUE(ExitedWith(run.status(), 0));
    EXPECT_EQ(run.Output(), "");
    EXPECT_TRUE(SameMode(run.Mode(), run.initial_mode()));
  }
}

// The writer adds no line break, so whatever size the log had when opened,
// it holds 1,000 names and one unfinished; it stops at a bound of its own.
TEST_F(Report, LogThatKeepsGrowingIsReadToItsSizeAtOpening) {
  // Within the first read, and past it.
  for (int lines : {1000, 10000}) {
    SCOPED_TRACE(lines);
    std::string start;
    for (int i = 0; i < lines; ++i) start += "image.pcx\r\n";
    std::remove(Log().c_str());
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
    PressAndFinish(Setup(), "x", &shown);
    stop = true;
    writer.join();
    if (HasFatalFailure()) return;
    EXPECT_EQ(shown, ReportMessage(std::to_string(lines + 1)));
  }
}

// Names first, then tens of megabytes of one unbroken line, cut back to a
// few bytes of it at some moment of the read: before, during or after, the
// count is the same, and nothing past the cut is made a name.
TEST_F(Report, LogTruncatedWhileReadEndsTheCount) {
  const std::string head = "a.pcx\r\nb.pcx\r\n";
  for (int delay_ms : {0, 2, 10, 50}) {
    SCOPED_TRACE(delay_ms);
    WriteFile(Log(), head + std::string(std::size_t{40} << 20, 'x'));
    std::thread cutter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      truncate(Log().c_str(), static_cast<off_t>(head.size() + 10));
    });
    std::string shown;
    PressAndFinish(Setup(), "x", &shown);
    cutter.join();
    if (HasFatalFailure()) return;
    EXPECT_EQ(shown, ReportMessage("3"));
  }
}

// Holes cost nothing to count, however large or many: a terabyte inside
// the table's reach and past it, and twenty thousand small ones.
TEST_F(Report, HolesCostNothing) {
  const off_t tebibyte = off_t{1} << 40;
  std::string past_table;
  for (int i = 0; i < 1200; ++i) past_table += "image.pcx\r\n";
  const struct {
    const char* label;
    std::string head;
    const char* names;
  } cases[] = {
      {"a terabyte hole after the first name", "a.pcx\r\n", "2"},
      {"a terabyte hole after 1,200 names", past_table, "1201"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::remove(Log().c_str());
    WriteFile(Log(), c.head);
    if (truncate(Log().c_str(), tebibyte) != 0)
      GTEST_SKIP() << "no sparse file of a terabyte here: " << std::strerror(errno);
    int fd = open(Log().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "z.pcx\r\n", 7), 7);
    close(fd);
    PtySession run(kProgram, Setup());
    ASSERT_TRUE(run.WaitForKeyWait(ReportMessage(c.names).size()));
    run.Send("x");
    ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
    EXPECT_EQ(run.Output(), ReportMessage(c.names));
    EXPECT_LT(run.cpu_seconds(), 2.0) << "the hole was read";
  }
  {
    SCOPED_TRACE("20,000 holes");
    std::remove(Log().c_str());
    int fd = open(Log().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    constexpr int kHoles = 20000;
    for (off_t i = 0; i <= kHoles; ++i) ASSERT_EQ(pwrite(fd, "x.pcx\r\n", 7, i * 8192), 7);
    close(fd);
    PtySession run(kProgram, Setup());
    ASSERT_TRUE(run.WaitForKeyWait(ReportMessage("20001").size()));
    run.Send("x");
    ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
    EXPECT_EQ(run.Output(), ReportMessage("20001"));
    EXPECT_LT(run.cpu_seconds(), 2.0);
  }
  if (kAddressSanitizer) return;  // its runtime must be loaded before the tally's
  {
    // Small holes between blocks of names are skipped too, once the table
    // is full, not read with the names: what is read is the names and a
    // byte at each hole's end.
    SCOPED_TRACE("100 holes of 60 KiB, each before a block of names");
    std::remove(Log().c_str());
    const std::string head = SixteenByteNames(4096);
    WriteFile(Log(), head);
    int fd = open(Log().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string block = SixteenByteNames(256);
    constexpr off_t kHole = off_t{60} * 1024;
    constexpr int kBlocks = 100;
    const off_t period = kHole + static_cast<off_t>(block.size());
    const auto start = static_cast<off_t>(head.size());
    for (off_t i = 0; i < kBlocks; ++i) {
      ASSERT_EQ(pwrite(fd, block.data(), block.size(), start + i * period + kHole),
                static_cast<ssize_t>(block.size()));
    }
    bool sparse = lseek(fd, start, SEEK_DATA) == start + kHole;
    close(fd);
    if (!sparse) GTEST_SKIP() << "holes cannot be found in " << dir_.path();
    const std::string tally = dir_ / "tally";
    ChildSetup setup = Setup();
    setup.env = {std::string("LD_PRELOAD=") + IO_FAULTS_PATH, "CONVLOG_READ_TALLY=" + tally};
    std::string shown;
    ASSERT_NO_FATAL_FAILURE(PressAndFinish(setup, "x", &shown));
    EXPECT_EQ(shown, ReportMessage(std::to_string(4096 + 256 * kBlocks)));
    const std::uint64_t names = head.size() + kBlocks * block.size();
    const std::uint64_t read = std::strtoull(ReadFile(tally).c_str(), nullptr, 10);
    EXPECT_GE(read, names);
    EXPECT_LT(read, names + static_cast<std::uint64_t>(kHole)) << "a hole was read";
  }
}

// Gigabytes of holes with names on both sides: what follows a hole counts,
// a Ctrl-Z after it still ends the log, and zeros from the very start fill
// the table before anything is skipped.
TEST_F(Report, SeveralGigabyteLog) {
  const off_t far = off_t{3} << 30;
  const struct {
    const char* label;
    std::string head, tail;
    const char* names;
  } cases[] = {
      {"hole at the end", "a.pcx\r\nb.pcx\r\n", "", "3"},
      {"names after the hole", "a.pcx\r\nb.pcx\r\n", "c.pcx\r\nd.pcx\r\n", "4"},
      {"Ctrl-Z after the hole", "a.pcx\r\nb.pcx\r\n", "\032c.pcx\r\nd.pcx\r\n", "3"},
      {"Ctrl-Z before the hole", "a.pcx\r\nb.pcx\r\n\x1A", "c.pcx\r\n", "2"},
      {"hole from the start", "", "c.pcx\r\nd.pcx\r\n", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::remove(Log().c_str());
    WriteSparse(Log(), c.head, c.tail.empty() ? far : far - 1, c.tail);
    std::string shown;
    ASSERT_NO_FATAL_FAILURE(PressAndFinish(Setup(), "x", &shown));
    EXPECT_EQ(shown, ReportMessage(c.names));
  }
}

// A FIFO named as the log is not a log: it is never opened, so a writer
// waiting for a reader waits on.
TEST_F(Report, FifoIsNeverOpened) {
  ASSERT_EQ(mkfifo(Log().c_str(), 0644), 0);
  const std::string log = Log();
  pid_t writer = StartInChild([&] {
    alarm(30);
    return open(log.c_str(), O_WRONLY) >= 0 ? 0 : 1;
  });
  PtySession run(kProgram, Setup());
  bool waited = run.WaitForKeyWait();
  run.Send("x");
  bool ended = run.WaitForExit();
  bool writer_blocked = !ChildEnded(writer);
  EndChildGroup(writer);
  ASSERT_TRUE(waited);
  ASSERT_TRUE(ended);
  EXPECT_EQ(run.Output(), "");
  EXPECT_TRUE(writer_blocked) << "the FIFO was opened";
}

bool DiesBy(int status, int sig) { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }

// Every signal that ends the program puts the terminal's mode back first,
// at the first wait and at the second.
TEST_F(Report, EverySignalThatEndsItPutsTheModeBack) {
  WriteLog(kLog);
  auto check = [&](int sig, bool fault, const std::string& keys) {
    SCOPED_TRACE(std::string(strsignal(sig)) + (keys.empty() ? "" : ", second wait"));
    PtySession run(kProgram, Setup());
    ASSERT_TRUE(run.WaitForKeyWait());
    if (!keys.empty()) {
      run.Send(keys);
      ASSERT_TRUE(run.WaitForKeyWait(ReportMessage("3").size() + kListing.size()));
    }
    run.Signal(sig);
    ASSERT_TRUE(run.WaitForExit());
    // The address sanitizer's own handler reports segmentation, bus and
    // arithmetic faults and exits; passing the fault on to it is the point.
    bool sanitizer_exit =
        kAddressSanitizer && fault && WIFEXITED(run.status()) && WEXITSTATUS(run.status()) != 0;
    EXPECT_TRUE(DiesBy(run.status(), sig) || sanitizer_exit) << run.status();
    EXPECT_TRUE(SameMode(run.Mode(), run.initial_mode()));
  };
  for (const HandledSignal& h : HandledSignals(false)) {
    if (h.action != OnSignal::kEnds && h.action != OnSignal::kFault) continue;
    ASSERT_NO_FATAL_FAILURE(check(h.sig, h.action == OnSignal::kFault, ""));
  }
  for (int sig : {SIGTERM, SIGSEGV}) ASSERT_NO_FATAL_FAILURE(check(sig, sig == SIGSEGV, "d"));
}

// A fault signal goes on to a handler installed before the program's own (a
// crash reporter), with its siginfo whole and the handler's flags as it set
// them: after a SA_RESETHAND handler the signal's action is the default, so
// the reporter's raise ends the program. Each reports once, and the mode is
// back before it runs.
TEST_F(Report, AFaultSignalReachesTheCrashReporterAsInstalled) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's runtime must be loaded first";
  WriteLog(kLog);
  const std::string sender = std::to_string(getpid());
  const struct {
    const char* how;
    std::string line;
  } cases[] = {
      {"siginfo", "siginfo 5 0 " + sender + "\n"},  // SIGTRAP, SI_USER, from the test
      {"plain", "plain 5\n"},
      {"resethand", "resethand 5 0 " + sender + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const std::string report = dir_ / (std::string(c.how) + ".report");
    ChildSetup setup = Setup();
    setup.env = {std::string("LD_PRELOAD=") + IO_FAULTS_PATH,
                 std::string("CONVLOG_CRASH_REPORTER=") + c.how + ":" + report};
    PtySession run(kProgram, setup);
    ASSERT_TRUE(run.WaitForKeyWait());
    run.Signal(SIGTRAP);
    ASSERT_TRUE(run.WaitForExit()) << "still running after SIGTRAP";
    EXPECT_TRUE(DiesBy(run.status(), SIGTRAP)) << run.status();
    EXPECT_TRUE(SameMode(run.Mode(), run.initial_mode()));
    EXPECT_EQ(ReadFile(report), c.line);
  }
}

// A crash reporter that returns from a signal sent from outside leaves the
// program waiting, and waiting in the key mode, each time; after a
// SA_RESETHAND one has returned, the next such signal ends the program by
// the default action with the user's mode back. A SIGABRT the process
// raised itself (abort) goes on to its end in the user's mode.
TEST_F(Report, AnEarlierHandlerThatReturns) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's runtime must be loaded first";
  WriteLog(kLog);
  const std::string sent = " 5 0 " + std::to_string(getpid()) + "\n";
  auto start = [&](const char* how, const std::string& report) {
    ChildSetup setup = Setup();
    setup.env = {std::string("LD_PRELOAD=") + IO_FAULTS_PATH,
                 std::string("CONVLOG_CRASH_REPORTER=") + how + ":" + report,
                 "CONVLOG_ABORT_ON_KEY=a"};
    return setup;
  };
  {
    SCOPED_TRACE("returning, three times");
    const std::string report = dir_ / "returning.report";
    PtySession run(kProgram, start("returning", report));
    ASSERT_TRUE(run.WaitForKeyWait());
    std::string lines;
    for (int i = 0; i < 3; ++i) {
      run.Signal(SIGTRAP);
      lines += "returning" + sent;
      ASSERT_TRUE(PollUntil(PtySession::kWaitMs, [&] { return ReadFile(report) == lines; }))
          << testing::PrintToString(ReadFile(report));
      ASSERT_TRUE(PollUntil(2000, [&] { return InKeyMode(run.Mode()); })) << "no key mode again";
      ASSERT_TRUE(run.Running()) << "died: " << run.status();
    }
    run.Send("d");
    ASSERT_NO_FATAL_FAILURE(EndAtTheSecondWait(run, "x"));
    EXPECT_EQ(ReadFile(report), lines);
  }
  {
    SCOPED_TRACE("returning, with SA_RESETHAND");
    const std::string report = dir_ / "once.report";
    PtySession run(kProgram, start("returning-once", report));
    ASSERT_TRUE(run.WaitForKeyWait());
    run.Signal(SIGTRAP);
    ASSERT_TRUE(PollUntil(PtySession::kWaitMs, [&] { return !ReadFile(report).empty(); }));
    ASSERT_TRUE(PollUntil(2000, [&] { return InKeyMode(run.Mode()); })) << "no key mode again";
    ASSERT_TRUE(run.Running()) << "died: " << run.status();
    run.Signal(SIGTRAP);
    ASSERT_TRUE(run.WaitForExit()) << "still running after the second SIGTRAP";
    EXPECT_TRUE(DiesBy(run.status(), SIGTRAP)) << run.status();
    EXPECT_TRUE(SameMode(run.Mode(), run.initial_mode()));
    EXPECT_EQ(ReadFile(report), "returning-once" + sent);
  }
  {
    SCOPED_TRACE("returning, from a SIGABRT the process raised");
    const std::string report = dir_ / "abort.report";
    PtySession run(kProgram, start("returning", report));
    ASSERT_TRUE(run.WaitForKeyWait());
    run.Send("a");
    ASSERT_TRUE(run.WaitForExit()) << "still running after abort";
    EXPECT_TRUE(DiesBy(run.status(), SIGABRT)) << run.status();
    EXPECT_TRUE(SameMode(run.Mode(), run.initial_mode()));
    EXPECT_EQ(ReadFile(report).rfind("returning 6 ", 0), 0u) << ReadFile(report);
  }
}

// SIGCONT makes the program take a mode it finds on the terminal for the
// user's; a fault signal sent from outside meanwhile puts the user's mode
// back. Whichever comes first, the mode at the end is one of the two whole,
// never a mixture of both. The race is narrow, so it is run many times,
// within a bound of its own.
TEST_F(Report, APassOnSignalNeverSeesTheSavedModeHalfCopied) {
  WriteLog(kLog);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; i < 40 && std::chrono::steady_clock::now() < deadline; ++i) {
    SCOPED_TRACE(i);
    PtySession run(kProgram, Setup());
    ASSERT_TRUE(run.WaitForKeyWait());
    termios shell = run.initial_mode();  // a mode unlike the user's in every field
    shell.c_iflag ^= IXANY | IUCLC;
    shell.c_oflag ^= ONLCR | OCRNL;
    shell.c_lflag ^= ECHOCTL | ECHOKE;
    for (cc_t& c : shell.c_cc) c = static_cast<cc_t>(c ^ 0x40);
    run.SetMode(shell);
    shell = run.Mode();  // as the terminal keeps it
    run.Signal(SIGCONT);
    run.Signal(SIGABRT);
    ASSERT_TRUE(run.WaitForExit());
    EXPECT_TRUE(DiesBy(run.status(), SIGABRT)) << run.status();
    termios end = run.Mode();
    EXPECT_TRUE(SameMode(end, run.initial_mode()) || SameMode(end, shell)) << "a torn mode";
  }
}

// A program that leads its own session has no shell to stop it for: a stop
// signal leaves the key mode on. SIGSTOP cannot be caught, but when it is
// continued the program must not take its own key mode for the user's.
TEST_F(Report, StopSignalsWithoutAShell) {
  WriteLog(kLog);
  for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU, SIGSTOP}) {
    SCOPED_TRACE(strsignal(sig));
    PtySession run(kProgram, Setup());
    ASSERT_TRUE(run.WaitForKeyWait());
    run.Signal(sig);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (sig == SIGSTOP) run.Signal(SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(InKeyMode(run.Mode())) << "key mode lost";
    run.Send("x");
    ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
    EXPECT_EQ(run.Output(), ReportMessage("3"));
  }
}

TEST_F(Report, WithoutATerminalItNeverWaits) {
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
TEST_F(Report, OneTerminalAndOneEntryForTheWholeRun) {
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

// A failed poll is the terminal's failure: the wait ends at once, no retry,
// whether it is the key wait's own or a sequence's delay. Met inside a
// longer match (ibm3151's F4 is ESC d CR; Alt-d typed), the failure is kept
// for the next read: the names are listed, and the second wait ends at once.
TEST_F(Report, AFailedPollEndsTheWait) {
  if (kAddressSanitizer) GTEST_SKIP() << "a preloaded library cannot come before the sanitizer";
  WriteLog(kLog);
  const struct {
    const char* label;
    const char* term;
    const char* fails;  // CONVLOG_POLL_FAILS
    std::string keys;
    std::string shown;
  } cases[] = {
      {"the key wait's own, ENOMEM", "xterm", "0:ENOMEM", "", ReportMessage("3")},
      {"Escape's delay, ENOMEM", "xterm", "1:ENOMEM", "\033", ReportMessage("3")},
      {"Escape's delay, EINVAL", "", "1:EINVAL", "\033", ReportMessage("3")},
      {"TERM=ibm3151, Alt-d", "ibm3151", "2:ENOMEM", "\033d", ReportMessage("3") + kListing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ChildSetup setup = Setup();
    setup.term = c.term;
    setup.env = {"LD_PRELOAD=" + std::string(IO_FAULTS_PATH),
                 std::string("CONVLOG_POLL_FAILS=") + c.fails};
    PtySession run(kProgram, setup);
    if (!c.keys.empty()) {
      ASSERT_TRUE(run.WaitForKeyWait());
      run.Send(c.keys);
    }
    ASSERT_TRUE(run.WaitForExit(2000)) << "waits on after a failed poll";
    EXPECT_TRUE(ExitedWith(run.status(), 0)) << run.status();
    EXPECT_TRUE(SameMode(run.Mode(), run.initial_mode()));
    EXPECT_EQ(run.Output(), c.shown);
    EXPECT_LT(run.cpu_seconds(), 0.5);
  }
}

// Without any terminfo library, or with one that lacks setupterm, the
// decoder alone reads the keys.
TEST_F(Report, NoTerminfoLibrary) {
  if (kAddressSanitizer) GTEST_SKIP() << "a preloaded library cannot come before the sanitizer";
  WriteLog(kLog);
  for (const char* how : {"all", "setupterm"}) {
    SCOPED_TRACE(how);
    ChildSetup setup = Setup();
    setup.env = {"LD_PRELOAD=" + std::string(IO_FAULTS_PATH),
                 std::string("CONVLOG_NO_TINFO=") + how};
    ASSERT_NO_FATAL_FAILURE(ListAndFinish(setup, "d", ReportMessage("3"), kListing));
  }
}

// Without a controlling terminal (su USER -c, setsid -w, a job runner) the
// keyboard is the terminal on standard error, else on standard input; a
// descriptor open for writing only is none.
TEST_F(Report, KeyboardWithoutAControllingTerminal) {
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
TEST_F(Report, KeyboardOfAnotherUserWithoutAControllingTerminal) {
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

TEST_F(Report, ArgumentsAreIgnored) {
  WriteLog(kLog);
  WriteFile(dir_ / "other.log", "x\r\n");
  ChildSetup setup = Setup();
  setup.args = {"other.log", "--help", "-d"};
  DetachedResult r = RunDetached(kProgram, setup);
  EXPECT_TRUE(ExitedWith(r.status, 0));
  EXPECT_EQ(r.out, ReportMessage("3"));
}

}  // namespace
