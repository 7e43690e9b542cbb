// logreport's output and descriptors: the message and the listing at a
// terminal, in files and in pipes that are slow, full or closed, and the
// descriptors the program holds while it waits.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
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

class ReportOutput : public Report {};

TEST_F(ReportOutput, EmptyLogShowsZeroAndListsNothing) {
  WriteLog("");
  std::string shown;
  // Both keys at once: the second waits in the queue for the second read.
  ASSERT_NO_FATAL_FAILURE(PressAndFinish(Setup(), "Dq", &shown));
  EXPECT_EQ(shown, ReportMessage("0"));
}

// At a terminal too the listing ends with the table's last entry, and
// nothing comes after it.
TEST_F(ReportOutput, AListingOf999EntriesAtATerminal) {
  std::string listing;
  WriteLog(NumberedLog(1200, &listing));
  ListAndFinish(Setup(), "d", ReportMessage("1200"), listing);
}

TEST_F(ReportOutput, CountsEveryLineAndListsTheFirst999) {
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
TEST_F(ReportOutput, NamesShownAtATerminalKeptInAFile) {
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
TEST_F(ReportOutput, OutputReachesAPipeBeforeEachWait) {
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
TEST_F(ReportOutput, ANonBlockingPipeReadSlowlyGetsTheWholeListing) {
  std::string listing;
  WriteLog(NumberedLog(1200, &listing));
  const std::string all = ReportMessage("1200") + listing;
  const struct {
    const char* label;
    std::size_t step;  // bytes a read
    int pause_ms;      // between reads
    bool sigcont;
    bool one_byte_writes;
    bool stdin_at_end = false;  // which a wait for the output must not watch
  } cases[] = {
      {"a slow reader", 512, 2, false, false},
      // Waiting for it costs no processor time.
      {"a reader that pauses", 4096, 150, false, false},
      {"a reader that pauses, standard input at its end", 4096, 150, false, false, true},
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
    if (c.stdin_at_end) setup.stdin_file = "/dev/null";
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
TEST_F(ReportOutput, AFailedPollWhileWritingEndsTheListing) {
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

// Standard output that takes nothing (a write returns 0) ends the listing;
// the program still waits for its second key, and does not spin; also
// where errno still holds an EINTR of an earlier call (a read of the log
// interrupted once), which the write of nothing did not set.
TEST_F(ReportOutput, OutputThatTakesNothingEndsTheListing) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's runtime must be loaded first";
  WriteLog(NumberedLog(999));
  for (const char* stale : {"", "CONVLOG_EINTR_AT=0"}) {
    SCOPED_TRACE(*stale ? stale : "errno as it falls");
    ChildSetup setup = Setup();
    setup.stdout_file = dir_ / "out";
    setup.env = {std::string("LD_PRELOAD=") + IO_FAULTS_PATH, "CONVLOG_ZERO_WRITES=1"};
    if (*stale) setup.env.emplace_back(stale);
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
TEST_F(ReportOutput, DescriptorsAtTheKeyWait) {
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
// Without /proc the log is opened by its name and checked after: what was
// opened there and is no regular file (a link to the terminal, swapped in
// after the look) is closed again, and the key wait holds what it always
// holds.
TEST_F(ReportOutput, ARefusedLogLeavesNoDescriptor) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace of its own";
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's runtime needs /proc";
  if (!CanMakeEmptyProc())
    GTEST_SKIP() << "no mount namespace with an empty /proc can be made here";
  WriteLog(kLog);
  ChildSetup setup = Setup();
  setup.empty_proc = true;
  setup.env = {std::string("LD_PRELOAD=") + IO_FAULTS_PATH, "CONVLOG_RACE=tty@stat"};
  PtySession run(kProgram, setup);
  ASSERT_TRUE(run.WaitForKeyWait());
  std::vector<std::string> held;
  PollUntil(1000, [&] { return (held = HeldDescriptors(run.pid())).size() == 4; });
  EXPECT_EQ(held.size(), 4u) << testing::PrintToString(held);
  run.Send("x");
  ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
  EXPECT_EQ(run.Output(), "");
}

TEST_F(ReportOutput, TheStandardDescriptorsAreFilledThoughAnOpenOfDevNullFails) {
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
TEST_F(ReportOutput, TheLogIsClosedBeforeTheFirstWait) {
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
TEST_F(ReportOutput, StandardInputStaysOpenWhileItWaits) {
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
TEST_F(ReportOutput, NoEmptyWriteAfterAFlush) {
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

TEST_F(ReportOutput, ArgumentsAreIgnored) {
  WriteLog(kLog);
  WriteFile(dir_ / "other.log", "x\r\n");
  ChildSetup setup = Setup();
  setup.args = {"other.log", "--help", "-d"};
  DetachedResult r = RunDetached(kProgram, setup);
  EXPECT_TRUE(ExitedWith(r.status, 0));
  EXPECT_EQ(r.out, ReportMessage("3"));
}

}  // namespace
