// The children that the tests start: how each is set up, started, recorded,
// waited for and ended, and what /proc says of a process.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <vector>

// The unprivileged user and group a test runs a child as, when root.
constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNobodyGid = 65534;

// How a program is started: its directory, arguments, standard streams and
// limits, and what surrounds it.
struct ChildSetup {
  std::string dir;                     // working directory
  std::vector<std::string> args;       // after the program's name
  std::string stdin_file;              // standard input from this file
  int stdin_fd = -1;                   // standard input from this descriptor
  bool close_stdin = false;            // standard input closed
  bool close_stderr = false;           // standard error closed
  std::string stdout_file;             // standard output to this file
  int stdout_fd = -1;                  // standard output to this descriptor
  bool close_stdout = false;           // standard output closed
  int stderr_fd = -1;                  // standard error to this descriptor
  bool stdout_to_closed_pipe = false;  // a pipe nobody reads any more
  long file_size_limit = -1;           // RLIMIT_FSIZE in bytes, if not negative
  bool ignore_sighup = false;          // started with SIGHUP ignored, as by nohup
  std::vector<int> blocked;            // signals blocked at the start, as a parent may leave them
  bool as_nobody = false;              // run as the unprivileged user when root
  tcflag_t input_flags = 0;            // set on the terminal before the start
  tcflag_t input_flags_off = 0;        // cleared on the terminal before the start
  std::string typed_ahead;             // keys typed before the program starts
  std::vector<std::string> env;        // NAME=VALUE, set in the program's environment
  bool empty_proc = false;             // an empty /proc in a mount namespace of its own (root)
  int open_fds_below = 0;              // descriptors 3 up to this one held open, on /dev/null
  long open_files_limit = -1;          // RLIMIT_NOFILE, if not negative
  bool no_dev_null = false;  // a /dev of its own without null, in a mount namespace (root)
  // Bound over /dev/tty in a mount namespace of its own (root), as a
  // container may bind a file or a terminal there.
  std::string dev_tty_from;
  // PtySession: the terminal is no controlling terminal of the program's (as
  // under su USER -c or setsid -w), only its descriptors.
  bool no_controlling_terminal = false;
  bool stderr_write_only = false;  // PtySession: standard error the terminal, opened write-only
  // TERM as the program sees it, whatever the host's; empty: unset.
  std::string term = "xterm";
};

// Every wait on a child is bounded well inside a test's time limit, so that
// a program that hangs fails the test rather than holding it up.
constexpr int kChildWaitMs = 10000;

// In a child just forked: the redirections, limits and surroundings that
// `setup` asks for, the directory, then the program.
[[noreturn]] void ExecWith(const std::string& program, const ChildSetup& setup);

// Runs `body` in a child of its own process group, recorded, which exits
// with what `body` returns; returns the child's id. `body` runs in the
// child after the fork: only what is safe there.
pid_t StartInChild(const std::function<int()>& body);
// Runs `body` as StartInChild does and waits for its end, at most
// `timeout_ms`; returns its exit status, or -1 where it did not exit in time
// (it is ended then) or died by a signal.
int RunInChild(const std::function<int()>& body, int timeout_ms = kChildWaitMs);

struct DetachedResult {
  int status = -1;
  std::string out, err;
  bool timed_out = false;
};

// Starts a program in a session of its own, with no controlling terminal
// and standard input from /dev/null unless `setup` says otherwise; its group
// is recorded, for EndChildGroup to end.
pid_t StartDetached(const std::string& program, const ChildSetup& setup);

// Runs a program as StartDetached does, with both outputs captured, and
// waits for its end, at most `timeout_ms`.
DetachedResult RunDetached(const std::string& program, const ChildSetup& setup,
                           int timeout_ms = kChildWaitMs);

bool ExitedWith(int status, int code);

// The process groups of the children a test starts, recorded in the run's
// directory ($TMPDIR/children) while they may be running, with the leader's
// start time, so that the run's cleanup can end them by id should a test be
// stopped at its time limit, and leave alone a later process of that id.
// A group is signalled before its leader is reaped, while the id is ours.
void RecordChildGroup(pid_t group);
void ForgetChildGroup(pid_t group);
// Whether a child has ended, and how (a wait status) and with how much
// processor time, leaving it unreaped, so that its id and its group's stay
// ours.
bool ChildEnded(pid_t child, int* status = nullptr, double* cpu_seconds = nullptr);
// Waits at most `timeout_ms` for ChildEnded.
bool WaitUntilChildEnded(pid_t child, int timeout_ms, int* status = nullptr,
                         double* cpu_seconds = nullptr);
// Ends a child's group, then reaps the child and forgets the group.
void EndChildGroup(pid_t child);
// Ends a recorded group that is not our child's (a shell's job), unless its
// id now names a process of another start time, and forgets it.
void EndRecordedGroup(pid_t group);
// In a child just forked: a session and process group of its own, recorded,
// and death with the test's thread that forked it (tests fork from the main
// thread).
void BecomeChildGroup();

// Runs `body` in a child that has become the unprivileged user "nobody" when
// this process is root; returns the child's exit status, or -1.
int RunAsNobody(int (*body)(const std::string&), const std::string& arg);
// Whether "nobody" may enter the directory `path` (as under a TMPDIR inside
// a directory only root may enter, it may not); true when not root.
bool NobodyCanReach(const std::string& path);

// Field `n` of /proc/PID/stat, counted as proc(5) counts them (3 is the
// state, 14 and 15 the user and system time in ticks, 22 the start time);
// empty where the process is gone.
std::string ProcStatField(pid_t pid, int n);
// The processor time a process has used, running or ended and unreaped, in
// seconds; infinite where /proc cannot tell, so that no bound is met blind.
double ProcessCpuSeconds(pid_t pid);
// The state letter (R, S, T, Z, ...); 0 where the process is gone.
char ProcessState(pid_t pid);

// Whether the process sits in a key wait (a read(2) or a poll(2)) or in a
// write(2) call, by /proc/PID/syscall: where a program waits for a key once
// all it does before is done, or for a reader that holds back.
bool BlockedInKeyWait(pid_t pid);
bool BlockedInWrite(pid_t pid);

// Whether a child here may have a mount namespace with an empty /proc.
bool CanMakeEmptyProc();
