// logreport's key mode and signals: the mode set at the first wait and put
// back at the end, and every signal that ends, stops or faults the program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "handled_signals.h"
#include "poll_until.h"
#include "pty_session.h"
#include "report_fixture.h"
#include "report_message.h"
#include "temp_dir.h"

namespace {

class ReportMode : public Report {};

// The key mode clears whatever of the user's input processing would change a
// key: with IGNCR, Enter would never arrive; with ISTRIP, the lead byte of
// 中 (0xE4) would lose its top bit and read as d; with PARMRK, the byte 0xFF
// would come twice, and the second would be left for the shell; with ICRNL,
// ibm3151's F4 (ESC d CR) would be Alt-d and list; with INLCR, dp8242's F3
// (LF ESC c) would be Enter and leave ESC c; with IEXTEN, IUCLC would make
// a focus report a key. Whatever the user's flags, the same mode comes back.
TEST_F(ReportMode, KeyModeFromUnusualUserModes) {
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
TEST_F(ReportMode, TheKeyModeIsTheUsersWithInputProcessingOff) {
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

// Signals that come while the user's mode is put back at exit, and a
// terminal hung up between the check that the program is in the foreground
// and the write: the user's mode stays, SIGTERM ends the program as it
// would at any other time, and a failing write is not tried for ever.
TEST_F(ReportMode, WhileTheModeIsPutBackAtExit) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's runtime must be loaded first";
  WriteLog(kLog);
  const struct {
    const char* at_restore;
    int signal;      // that ends the program, or 0 for status 0
    bool mode_back;  // the user's mode afterwards
  } cases[] = {{"SIGCONT", 0, true},
               {"SIGCONT-after", 0, true},
               {"SIGTERM", SIGTERM, true},
               {"EIO", 0, false}};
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

// A mode another process set on the terminal during the wait is not the
// user's: at exit the user's mode comes back over it.
TEST_F(ReportMode, AModeSetDuringTheWaitIsReplacedAtExit) {
  WriteLog(kLog);
  PtySession run(kProgram, Setup());
  ASSERT_TRUE(run.WaitForKeyWait());
  termios other = run.Mode();
  other.c_iflag ^= IXANY;
  other.c_lflag ^= ECHOCTL;
  run.SetMode(other);
  run.Send("x");
  ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
  EXPECT_EQ(run.Output(), ReportMessage("3"));
}

// A terminal whose mode cannot be read is left as it is: no key can be read,
// and the program ends as without a terminal.
TEST_F(ReportMode, AModeThatCannotBeReadLeavesTheTerminalAlone) {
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
TEST_F(ReportMode, TheSignalMaskIsTheOneItStartedWith) {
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

// No mode is left to restore; what matters is that it ends at once and does
// not spin on a terminal that is gone.
TEST_F(ReportMode, TerminalHangUpEndsTheWait) {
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

bool DiesBy(int status, int sig) { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }

// Every signal that ends the program puts the terminal's mode back first,
// at the first wait and at the second.
TEST_F(ReportMode, EverySignalThatEndsItPutsTheModeBack) {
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
TEST_F(ReportMode, AFaultSignalReachesTheCrashReporterAsInstalled) {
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
TEST_F(ReportMode, AnEarlierHandlerThatReturns) {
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
TEST_F(ReportMode, APassOnSignalNeverSeesTheSavedModeHalfCopied) {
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
TEST_F(ReportMode, StopSignalsWithoutAShell) {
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

}  // namespace
