// logreport as a job of an interactive bash at a pseudo-terminal: stopped
// and continued the ways a user does it, the terminal's mode must be the
// shell's whenever the program is stopped or in the background, the key
// mode whenever it waits in the foreground, and as it was once it ends.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>

#include "numbered_log.h"
#include "poll_until.h"
#include "pty_session.h"
#include "report_message.h"
#include "temp_dir.h"
#include "test_pipe.h"

namespace {

const std::string kProgram = LOGREPORT_PATH;

const std::string kLog = "first.pcx\r\nsecond.pcx\r\nthird.pcx\r\n";
const std::string kListing = "first.pcx\nsecond.pcx\nthird.pcx\n";

// An interactive shell without line editing, so that at its prompt the
// terminal is in the canonical mode it inherited, and without start-up
// files: bash, which puts its own mode back whenever a job stops, or dash,
// which does not.
class Shell {
 public:
  explicit Shell(const std::string& dir, bool dash = false)
      : bash_(dash ? "/bin/dash" : "/bin/bash", Setup(dir, dash)) {}
  // A job left behind by a failed test goes with the shell.
  ~Shell() {
    if (job_ > 0) EndRecordedGroup(job_);
  }

  // LF ends a line whether or not the mode maps CR to it.
  void Type(const std::string& line) { bash_.Send(line + "\n"); }

  // Runs a command at the prompt and waits until it is done: it then prints
  // a mark of its own, which the command's echo does not hold (a quote splits
  // it there).
  bool Run(const std::string& command) {
    std::string n = std::to_string(++marks_);
    Type(command + "; echo 'mark''" + n + "'");
    return bash_.WaitForOutput("mark" + n + "\n");
  }

  // The foreground job's process group, once it is not the shell's own.
  pid_t WaitForJob() {
    pid_t job = -1;
    bool found = PollUntil(
        PtySession::kWaitMs,
        [&] {
          job = bash_.ForegroundGroup();
          return job > 0 && job != bash_.pid() && InKeyMode(bash_.Mode());
        },
        5);
    if (!found) return -1;
    RecordChildGroup(job);
    return job_ = job;
  }

  // Waits until the terminal is the shell's again, in its own mode, and it
  // has shown its prompt: input typed before that may be flushed.
  bool WaitForPrompt() {
    return PollUntil(
        PtySession::kWaitMs,
        [&] {
          std::string out = bash_.Output();
          bool prompt = out.size() >= 2 && out.compare(out.size() - 2, 2, "# ") == 0;
          return prompt && bash_.ForegroundGroup() == bash_.pid() && !InKeyMode(bash_.Mode());
        },
        5);
  }

  PtySession& terminal() { return bash_; }

 private:
  static ChildSetup Setup(const std::string& dir, bool dash) {
    ChildSetup s;
    s.dir = dir;
    // The prompt is set before the interactive shell starts, whatever the user.
    if (dash) {
      s.args = {"-c", "export PS1='# '; unset ENV; exec dash -i"};
    } else {
      s.args = {"--norc", "--noprofile", "-c",
                "export PS1='# '; exec bash --norc --noprofile --noediting -i"};
    }
    return s;
  }

  PtySession bash_;
  pid_t job_ = -1;
  int marks_ = 0;
};

class JobControl : public ::testing::Test {
 public:
  explicit JobControl(bool dash = false) : shell_(dir_.path(), dash) {}

 protected:
  void SetUp() override {
    WriteFile(dir_ / "convbatch.log", kLog);
    ASSERT_TRUE(shell_.Run("stty -g > before"));
  }

  // After the program has ended: it exited with 0 and left the mode as the
  // shell had it before.
  void ExpectEndedCleanly() {
    ASSERT_TRUE(shell_.WaitForPrompt());
    ASSERT_TRUE(shell_.Run("echo status=$?; stty -g > after"));
    EXPECT_NE(shell_.terminal().Output().find("status=0\n"), std::string::npos)
        << shell_.terminal().Output();
    EXPECT_EQ(ReadFile(dir_ / "after"), ReadFile(dir_ / "before"));
  }

  // Stops the job at its key wait with `sig`, checks that the shell has its
  // mode back while the job is stopped, and brings the job back with fg.
  void StopCheckAndForeground(pid_t job, int sig) {
    kill(job, sig);
    ASSERT_TRUE(shell_.WaitForPrompt()) << "not stopped, or the mode not given back";
    ASSERT_TRUE(shell_.Run("stty -g > stopped"));
    EXPECT_EQ(ReadFile(dir_ / "stopped"), ReadFile(dir_ / "before"));
    shell_.Type("fg");
    ASSERT_EQ(shell_.WaitForJob(), job) << "key mode not taken up again";
  }

  // Starts the program, and stops it at its key wait with SIGTSTP; the
  // shell's prompt is back when this returns.
  void StartAndStop(pid_t* job) {
    shell_.Type(kProgram);
    *job = shell_.WaitForJob();
    ASSERT_GT(*job, 0) << "no key wait";
    kill(*job, SIGTSTP);
    ASSERT_TRUE(shell_.WaitForPrompt()) << "not stopped, or the mode not given back";
  }

  TempDir dir_;
  Shell shell_;
};

class JobControlUnderDash : public JobControl {
 public:
  JobControlUnderDash() : JobControl(true) {}
};

// Stopped at the key wait, then brought back with fg.
TEST_F(JobControl, StopThenForeground) {
  for (int sig : {SIGTSTP, SIGSTOP, SIGTTIN, SIGTTOU}) {
    SCOPED_TRACE(strsignal(sig));
    shell_.Type(kProgram);
    pid_t job = shell_.WaitForJob();
    ASSERT_GT(job, 0) << "no key wait";
    ASSERT_NO_FATAL_FAILURE(StopCheckAndForeground(job, sig));
    shell_.terminal().Send("x");
    ASSERT_NO_FATAL_FAILURE(ExpectEndedCleanly());
  }
}

// Continued in the background, the program leaves the shell's mode alone.
TEST_F(JobControl, StopThenBackgroundThenForeground) {
  pid_t job = -1;
  ASSERT_NO_FATAL_FAILURE(StartAndStop(&job));
  shell_.Type("bg");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(shell_.Run("stty -g > background"));
  EXPECT_EQ(ReadFile(dir_ / "background"), ReadFile(dir_ / "before"));
  shell_.Type("fg");
  ASSERT_EQ(shell_.WaitForJob(), job) << shell_.terminal().Output();
  shell_.terminal().Send("d");
  ASSERT_TRUE(shell_.terminal().WaitForOutput(kListing));
  shell_.terminal().Send("x");
  ASSERT_NO_FATAL_FAILURE(ExpectEndedCleanly());
}

// Started in the background, it takes the terminal only once in front.
TEST_F(JobControl, StartedInTheBackground) {
  shell_.Type(kProgram + " &");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(shell_.Run("stty -g > background"));
  EXPECT_EQ(ReadFile(dir_ / "background"), ReadFile(dir_ / "before"));
  shell_.Type("fg");
  ASSERT_GT(shell_.WaitForJob(), 0) << shell_.terminal().Output();
  shell_.terminal().Send("d");
  // The message may have come out while in the background: tostop is off.
  ASSERT_TRUE(shell_.terminal().WaitForOutput(kListing));
  EXPECT_NE(shell_.terminal().Output().find(ReportMessage("3")), std::string::npos);
  shell_.terminal().Send("x");
  ASSERT_NO_FATAL_FAILURE(ExpectEndedCleanly());
}

// Stopped while the listing waits on a reader that holds back.
TEST_F(JobControl, StopDuringTheListing) {
  std::string listing;
  WriteFile(dir_ / "convbatch.log", NumberedLog(999, &listing));
  ASSERT_EQ(mkfifo((dir_ / "out").c_str(), 0644), 0);
  shell_.Type(kProgram + " > out");
  int reader = open((dir_ / "out").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  fcntl(reader, F_SETPIPE_SZ, 4096);
  pid_t job = shell_.WaitForJob();
  ASSERT_GT(job, 0);
  shell_.terminal().Send("d");
  ASSERT_TRUE(PollUntil(PtySession::kWaitMs, [&] { return BlockedInWrite(job); }))
      << "the listing never waited for its reader";
  kill(job, SIGTSTP);
  ASSERT_TRUE(shell_.WaitForPrompt());
  shell_.Type("fg");
  ASSERT_EQ(shell_.WaitForJob(), job) << shell_.terminal().Output();
  std::string got;
  char buf[65536];
  std::string all = ReportMessage("999") + listing;
  bool writer_gone = false;
  PollUntil(PtySession::kWaitMs, [&] {
    pollfd p = {reader, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) {
      ssize_t n = read(reader, buf, std::min(sizeof buf, all.size() + 1 - got.size()));
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
      writer_gone = n <= 0;
    }
    return got.size() >= all.size() || writer_gone;
  });
  EXPECT_EQ(got, all);
  shell_.terminal().Send("x");
  ASSERT_NO_FATAL_FAILURE(ExpectEndedCleanly());
  close(reader);
}

// Whether a process that is not ours has ended: gone, or a zombie that its
// new parent has not reaped yet.
bool HasEnded(pid_t pid) {
  char state = ProcessState(pid);
  return state == '\0' || state == 'Z';
}

// Waits for that, at most 5 s.
bool WaitUntilEnded(pid_t pid) {
  return PollUntil(
      5000, [&] { return HasEnded(pid); }, 20);
}

// The pid that the command's `echo job=$!` printed, once it has: the first
// "job=" followed by a digit (the command's echo holds "job=$!") at or past
// `from` in the terminal's output.
pid_t PrintedJob(PtySession& terminal, std::size_t from = 0) {
  pid_t job = -1;
  PollUntil(PtySession::kWaitMs, [&] {
    std::string out = terminal.Output();
    for (std::size_t at = out.find("job=", from); at != std::string::npos;
         at = out.find("job=", at + 4)) {
      if (at + 4 < out.size() && std::isdigit(static_cast<unsigned char>(out[at + 4]))) {
        std::size_t end = out.find_first_not_of("0123456789", at + 4);
        if (end == std::string::npos) return false;  // the number may not be whole yet
        job = std::atoi(out.c_str() + at + 4);
        return true;
      }
    }
    return false;
  });
  return job;
}

// Opens the FIFO `gate` once its reader has, and writes a line: the command
// that reads it goes on.
bool OpenGate(const std::string& gate) {
  int fd = -1;
  PollUntil(PtySession::kWaitMs,
            [&] { return (fd = open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; });
  if (fd < 0) return false;
  bool written = write(fd, "\n", 1) == 1;
  close(fd);
  return written;
}

// Left in the background when its shell exits, the program ends at once:
// bash ends a stopped job as it exits, and where the shell was a subshell
// the program's group is orphaned while the terminal is still the
// session's, so that reading it fails with EIO. The shell that takes the
// terminal back sends no signal: a program waiting in the foreground when
// that happens must see it for itself, also after a stop.
TEST_F(JobControl, OrphanedInTheBackgroundItEnds) {
  enum class Then {
    kNothing,     // the subshell ends when it will, before the wait or after
    kExit,        // the shell is told to exit
    kGate,        // the subshell ends once the program waits in the foreground
    kStopFgGate,  // the program stops at its read, is brought back, then that
  };
  const std::string subshell = "(" + kProgram + " & echo job=$!";
  const struct {
    const char* label;
    std::string command;
    Then then;
  } cases[] = {
      {"its shell exits", kProgram + " & echo job=$!", Then::kExit},
      {"its subshell exits", subshell + ")", Then::kNothing},
      {"its subshell exits while it waits for a key", subshell + "; read x < gate)", Then::kGate},
      {"its subshell exits after a stop at its read and an fg", subshell + "; read x < gate) &",
       Then::kStopFgGate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string gate = dir_ / "gate";
    unlink(gate.c_str());
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    Shell shell(dir_.path());
    if (c.then == Then::kNothing || c.then == Then::kExit) {
      ASSERT_TRUE(shell.Run(c.command));
    } else {
      shell.Type(c.command);
    }
    pid_t job = PrintedJob(shell.terminal());
    ASSERT_GT(job, 0) << shell.terminal().Output();
    pid_t group = getpgid(job);  // the subshell's, where there was one
    if (group > 0) RecordChildGroup(group);
    switch (c.then) {
      case Then::kNothing:
        break;
      // A stopped job keeps bash from exiting at the first exit: once the
      // job has stopped, the first exit is answered, and the second ends it.
      case Then::kExit:
        ASSERT_TRUE(PollUntil(5000, [&] { return ProcessState(job) == 'T'; })) << "never stopped";
        shell.Type("exit");
        ASSERT_TRUE(shell.terminal().WaitForOutput("There are stopped jobs")) << "no answer";
        shell.Type("exit");
        break;
      // The read stops the whole group, the subshell too; once bash has
      // seen that, its fg continues them both.
      case Then::kStopFgGate:
        ASSERT_TRUE(PollUntil(
            PtySession::kWaitMs,
            [&] {
              return shell.Run("jobs > jobs") &&
                     ReadFile(dir_ / "jobs").find("Stopped") != std::string::npos;
            },
            50))
            << "never stopped";
        shell.Type("fg");
        [[fallthrough]];
      case Then::kGate:
        ASSERT_TRUE(PollUntil(PtySession::kWaitMs, [&] {
          return InKeyMode(shell.terminal().Mode()) && BlockedInKeyWait(job);
        })) << "no key wait in the foreground";
        ASSERT_TRUE(OpenGate(gate)) << "the subshell never read its gate";
        break;
    }
    EXPECT_TRUE(WaitUntilEnded(job)) << "still running";
    // The shell took over whatever mode the terminal had when the subshell
    // ended: it must be the user's again.
    if (c.then != Then::kExit) {
      ASSERT_TRUE(shell.Run("stty -g > orphaned"));
      EXPECT_EQ(ReadFile(dir_ / "orphaned"), ReadFile(dir_ / "before"));
    }
    kill(job, SIGKILL);
    if (group > 0) EndRecordedGroup(group);
  }
}

// dash leaves the terminal's mode as the stopped job left it: the program
// itself must have put the user's mode back, each time it stops.
TEST_F(JobControlUnderDash, StopTwiceThenForeground) {
  shell_.Type(kProgram);
  pid_t job = shell_.WaitForJob();
  ASSERT_GT(job, 0) << "no key wait";
  for (int stop = 1; stop <= 2; ++stop) {
    SCOPED_TRACE(stop);
    ASSERT_NO_FATAL_FAILURE(StopCheckAndForeground(job, SIGTSTP));
  }
  shell_.terminal().Send("x");
  ASSERT_NO_FATAL_FAILURE(ExpectEndedCleanly());
}

// SIGSTOP cannot be caught, so at dash's prompt the key mode stays; the
// program gives the user's mode back as soon as it runs again away from the
// foreground: continued with bg (its read stops it again), or ended by a
// kill that a SIGCONT lets through.
TEST_F(JobControlUnderDash, StoppedBySigstopThenContinuedAwayFromTheForeground) {
  for (const char* then : {"bg", "kill %1; kill -CONT %1"}) {
    SCOPED_TRACE(then);
    shell_.Type(kProgram);
    pid_t job = shell_.WaitForJob();
    ASSERT_GT(job, 0) << "no key wait";
    kill(job, SIGSTOP);
    ASSERT_TRUE(PollUntil(PtySession::kWaitMs, [&] {
      return ProcessState(job) == 'T' &&
             shell_.terminal().ForegroundGroup() == shell_.terminal().pid();
    })) << "never stopped";
    ASSERT_TRUE(InKeyMode(shell_.terminal().Mode())) << "a mode written through SIGSTOP";
    shell_.Type(then);
    ASSERT_TRUE(shell_.WaitForPrompt()) << "the key mode stayed";
    ASSERT_TRUE(shell_.Run("stty -g > away"));
    EXPECT_EQ(ReadFile(dir_ / "away"), ReadFile(dir_ / "before"));
    if (std::string(then) == "bg") {
      ASSERT_TRUE(PollUntil(PtySession::kWaitMs, [&] { return ProcessState(job) == 'T'; }));
      shell_.Type("fg");
      ASSERT_EQ(shell_.WaitForJob(), job) << "key mode not taken up again";
      shell_.terminal().Send("x");
      ASSERT_NO_FATAL_FAILURE(ExpectEndedCleanly());
    } else {
      EXPECT_TRUE(WaitUntilEnded(job)) << "still running after kill";
    }
  }
}

// A mode the user sets while the job is stopped is the one put back at exit,
// also where the program ends by a SIGTERM sent while it was stopped, which
// waits until fg.
struct ModeChange {
  const char* label;
  const char* start;   // stty arguments before the program starts, if any
  const char* change;  // stty arguments while it is stopped
  bool sigterm;        // kill %1 while stopped
};

void PrintTo(const ModeChange& c, std::ostream* out) { *out << c.label; }

class ModeChangedWhileStopped : public JobControlUnderDash,
                                public testing::WithParamInterface<ModeChange> {};

TEST_P(ModeChangedWhileStopped, IsPutBack) {
  const ModeChange& c = GetParam();
  if (*c.start != '\0') {
    ASSERT_TRUE(shell_.Run(std::string("stty ") + c.start + "; stty -g > before"));
  }
  pid_t job = -1;
  ASSERT_NO_FATAL_FAILURE(StartAndStop(&job));
  const std::string first = ReadFile(dir_ / "before");
  ASSERT_TRUE(shell_.Run(std::string("stty ") + c.change + "; stty -g > before"));
  ASSERT_NE(ReadFile(dir_ / "before"), first) << "stty " << c.change << " changed nothing";
  if (!c.sigterm) {
    shell_.Type("fg");
    ASSERT_EQ(shell_.WaitForJob(), job);
    shell_.terminal().Send("x");
    ASSERT_NO_FATAL_FAILURE(ExpectEndedCleanly());
    return;
  }
  ASSERT_TRUE(shell_.Run("kill %1"));
  shell_.Type("fg");
  ASSERT_TRUE(WaitUntilEnded(job)) << "still running after fg";
  ASSERT_TRUE(shell_.WaitForPrompt());
  ASSERT_TRUE(shell_.Run("echo status=$?; stty -g > after"));
  EXPECT_NE(shell_.terminal().Output().find("status=143\n"), std::string::npos)
      << "not ended by SIGTERM: " << shell_.terminal().Output();
  EXPECT_EQ(ReadFile(dir_ / "after"), ReadFile(dir_ / "before"));
}

INSTANTIATE_TEST_SUITE_P(
    UnderDash, ModeChangedWhileStopped,
    testing::Values(ModeChange{"IxonOff", "", "-ixon", false},
                    ModeChange{"EchokOffFromAnUnusualMode", "-icrnl -ixon -brkint", "-echok",
                               false},
                    ModeChange{"EchokOffThenSigterm", "-icrnl -ixon -brkint", "-echok", true}),
    [](const testing::TestParamInfo<ModeChange>& info) { return std::string(info.param.label); });

// Ended while stopped (dash sends no SIGCONT with kill, so the user sends
// one): from the background the program writes nothing over the shell's mode.
TEST_F(JobControlUnderDash, StoppedJobEndedByKill) {
  pid_t job = -1;
  ASSERT_NO_FATAL_FAILURE(StartAndStop(&job));
  ASSERT_TRUE(shell_.Run("stty -ixon; stty -g > shell"));
  ASSERT_TRUE(shell_.Run("kill %1; kill -CONT %1; sleep 0.3; stty -g > after"));
  EXPECT_EQ(ReadFile(dir_ / "after"), ReadFile(dir_ / "shell"));
  EXPECT_TRUE(WaitUntilEnded(job)) << "still running after kill";
}

// Ended from elsewhere while stopped (as bash's kill %1 does it: SIGTERM,
// then SIGCONT) while the foreground program holds a raw mode of its own:
// that mode is no key mode of this program's, and stays.
TEST_F(JobControl, StoppedJobEndedWhileAnotherHoldsARawMode) {
  pid_t job = -1;
  ASSERT_NO_FATAL_FAILURE(StartAndStop(&job));
  PtySession& terminal = shell_.terminal();
  // As cfmakeraw sets it: no input, output or local processing at all.
  shell_.Type("stty raw -echo -iexten; sleep 3; stty \"$(cat before)\"; echo 'mark''raw'");
  ASSERT_TRUE(PollUntil(5000, [&] {
    termios mode = terminal.Mode();
    return (mode.c_lflag & ICANON) == 0 && (mode.c_oflag & OPOST) == 0;
  })) << "no raw mode";
  termios raw = terminal.Mode();
  kill(job, SIGTERM);
  kill(job, SIGCONT);
  EXPECT_TRUE(WaitUntilEnded(job)) << "still running after SIGTERM";
  EXPECT_TRUE(SameMode(terminal.Mode(), raw)) << "the foreground's raw mode was written over";
  ASSERT_TRUE(terminal.WaitForOutput("markraw"));
}

// Started in the background under an entry that is slow to load (TERMINFO
// on a file system that hangs; here a FIFO whose writer holds it silent),
// the program writes no mode meanwhile: the shell's typing is still echoed.
// Brought to the foreground while it loads, it is never stopped, and no
// continue comes: the key mode comes on at its key wait. Stopped by its read
// once the entry is in, it takes the key mode up on fg, as ever.
TEST_F(JobControl, StartedInTheBackgroundWithASlowEntry) {
  const std::string terminfo = dir_ / "terminfo";
  ASSERT_EQ(mkdir(terminfo.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((terminfo + "/x").c_str(), 0755), 0);
  const std::string entry = terminfo + "/x/xterm";
  ASSERT_EQ(mkfifo(entry.c_str(), 0644), 0);
  for (bool stopped_first : {false, true}) {
    SCOPED_TRACE(stopped_first ? "stopped by its read, then fg" : "fg while the entry loads");
    std::size_t from = shell_.terminal().Output().size();
    std::string command = "TERMINFO=" + terminfo;
    command += " TERM=xterm " + kProgram + " & echo job=$!";
    shell_.Type(command);
    pid_t job = PrintedJob(shell_.terminal(), from);
    ASSERT_GT(job, 0) << shell_.terminal().Output();
    RecordChildGroup(job);
    // A writer's open that does not wait succeeds once the program opens
    // the entry; held open and silent, it keeps the program reading it.
    int writer = -1;
    ASSERT_TRUE(PollUntil(PtySession::kWaitMs, [&] {
      writer = open(entry.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      return writer >= 0;
    })) << "the entry was never opened";
    ASSERT_TRUE(shell_.Run("stty -g > background"));
    EXPECT_EQ(ReadFile(dir_ / "background"), ReadFile(dir_ / "before"));
    EXPECT_NE(shell_.terminal().Output().find("stty -g > background"), std::string::npos)
        << "the typing was not echoed";
    if (stopped_first) {
      close(writer);
      // Once the shell knows it stopped, so that its fg continues it.
      ASSERT_TRUE(PollUntil(PtySession::kWaitMs, [&] {
        return ProcessState(job) == 'T' && shell_.Run("jobs > jobs") &&
               ReadFile(dir_ / "jobs").find("Stopped") != std::string::npos;
      })) << "never stopped by its read";
      shell_.Type("fg");
    } else {
      shell_.Type("fg");
      ASSERT_TRUE(PollUntil(PtySession::kWaitMs, [&] {
        return shell_.terminal().ForegroundGroup() == job;
      })) << "never brought to the foreground";
      close(writer);
    }
    ASSERT_EQ(shell_.WaitForJob(), job) << shell_.terminal().Output();
    shell_.terminal().Send("x");
    ASSERT_NO_FATAL_FAILURE(ExpectEndedCleanly());
  }
}

}  // namespace
