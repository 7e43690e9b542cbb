// logreport's keys at a pseudo-terminal, with real keystrokes: which keys
// list and which end a wait, sequences, replies and pastes, the delays, and
// the strings of $TERM's entry.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "numbered_log.h"
#include "poll_until.h"
#include "pty_session.h"
#include "report_fixture.h"
#include "report_message.h"
#include "temp_dir.h"
#include "test_pipe.h"

namespace {

class ReportKeys : public Report {};

TEST_F(ReportKeys, ListKeysListAndWaitOnceMore) {
  WriteLog(kLog);
  for (const char* key : {"d", "D", "\033d"}) {
    SCOPED_TRACE(key);
    // An extended key ends the last wait too.
    ASSERT_NO_FATAL_FAILURE(ListAndFinish(Setup(), key, ReportMessage("3"), kListing, "\033[A"));
  }
}

TEST_F(ReportKeys, AnyOtherKeyEndsAtOnce) {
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

TEST_F(ReportKeys, KeysTypedAheadAreKept) {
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

TEST_F(ReportKeys, ResizeAndReportsDoNotEndTheWaitNorSpin) {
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
TEST_F(ReportKeys, EscapeAloneEndsTheWait) {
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
TEST_F(ReportKeys, AKeyEndsTheWaitAndLeavesWhatFollows) {
  WriteLog(kLog);
  const struct {
    const char* label;
    std::vector<std::string> pieces;  // sent 50 ms apart
    std::string left;
    const char* term = "xterm";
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
      // F22, whose string begins an X10 report, which takes the NUL as its
      // first byte: nothing is left after it.
      {"att4418's F22, then NUL a b", {std::string("\033[M\0ab", 6)}, "", "att4418"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ChildSetup setup = Setup();
    setup.term = c.term;
    PtySession run(kProgram, setup);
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

// A wait in the foreground wakes every quarter of a second to see that the
// terminal is still the program's; a key that comes just after a wake-up,
// or after a reply cut short was passed over, is read as at any moment:
// under TERM=vt52 F1, ESC P, is the key at once and x is left.
TEST_F(ReportKeys, TheTableAtEveryMomentOfAWait) {
  WriteLog(kLog);
  const struct {
    const char* label;
    std::string before;  // sent first
    int pause_ms;        // then this long before ESC P x
  } cases[] = {
      {"just after the first wake-up", "", 300},
      {"just after the second wake-up", "", 550},
      {"after a reply cut short", "\033]11;rgb:0000/0000/0000", 1500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ChildSetup setup = Setup();
    setup.term = "vt52";
    PtySession run(kProgram, setup);
    ASSERT_TRUE(run.WaitForKeyWait());
    if (!c.before.empty()) run.Send(c.before);
    std::this_thread::sleep_for(std::chrono::milliseconds(c.pause_ms));
    run.Send("\033Px");
    ASSERT_TRUE(run.WaitForExit(2000)) << "F1 did not end the wait";
    EXPECT_TRUE(ExitedWith(run.status(), 0)) << run.status();
    EXPECT_TRUE(SameMode(run.Mode(), run.initial_mode()));
    EXPECT_EQ(run.Output(), ReportMessage("3"));
    EXPECT_EQ(run.Unread(), "x");
  }
}

// Over a serial line or a slow link a key's bytes come some milliseconds
// apart, within the sequence delay: still one key, nothing left for the
// shell.
TEST_F(ReportKeys, KeyBytesThatArriveApart) {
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
TEST_F(ReportKeys, RepliesAndPastesSplitByASlowLink) {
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
TEST_F(ReportKeys, EscapeThenSigcontWithinTheDelay) {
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

// The keys of the terminal that TERM names, from its terminfo entry, are
// one key each, even where ECMA-48 would read them otherwise; a wrong TERM
// can make a key read as another.
TEST_F(ReportKeys, KeysOfTheTerminalThatTermNames) {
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
TEST_F(ReportKeys, KeysTypedWhileTheEntryLoadsAreKeys) {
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
TEST_F(ReportKeys, TerminfoFromTheCursesLibrary) {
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
TEST_F(ReportKeys, ASignalInsideTheDelayKeepsTheKey) {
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

TEST_F(ReportKeys, ACutSequenceIsPassedOver) {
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
TEST_F(ReportKeys, AHangUpInsideTheDelayEndsItWithoutASpin) {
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
TEST_F(ReportKeys, AFailedReadGivesNoKey) {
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
TEST_F(ReportKeys, AReadWokenForNothingWaitsOn) {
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

// From the first wait to the end, keys are keys: typed while a listing is
// held up by a reader that does not read, they are neither echoed nor
// signals, and the next wait takes them.
TEST_F(ReportKeys, KeysTypedDuringAListingAreKeys) {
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

// A failed poll is the terminal's failure: the wait ends at once, no retry,
// whether it is the key wait's own or a sequence's delay. Met inside a
// longer match (ibm3151's F4 is ESC d CR; Alt-d typed), the failure is kept
// for the next read: the names are listed, and the second wait ends at once.
TEST_F(ReportKeys, AFailedPollEndsTheWait) {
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
TEST_F(ReportKeys, NoTerminfoLibrary) {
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

}  // namespace
