// PtySession and the children that the tests start.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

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
  // PtySession: the terminal is no controlling terminal of the program's (as
  // under su USER -c or setsid -w), only its descriptors.
  bool no_controlling_terminal = false;
  bool stderr_write_only = false;  // PtySession: standard error the terminal, opened write-only
  // TERM as the program sees it, whatever the host's; empty: unset.
  std::string term = "xterm";
};

// A program run with a pseudo-terminal as its controlling terminal and, unless
// redirected, as its standard streams. The test holds the terminal's slave
// side open too, so its mode and its queue can be read after the program ends.
class PtySession {
 public:
  PtySession(const std::string& program, const ChildSetup& setup);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Waits until the program waits for a key (the terminal has left line
  // mode) and at least `output_size` bytes have reached the terminal. One
  // wait looks like the next: to reach a later wait, wait for its output, or
  // send its key together with the earlier one.
  bool WaitForKeyWait(std::size_t output_size = 0);
  // Waits until `text` has reached the terminal, at most `timeout_ms`.
  bool WaitForOutput(const std::string& text, int timeout_ms = kWaitMs);
  void Send(const std::string& keys);
  void Signal(int sig);
  void Resize(unsigned short rows, unsigned short cols);
  // Closes the terminal's master side, as when a terminal window goes away.
  void HangUp();
  bool WaitForExit(int timeout_ms = kWaitMs);
  bool Running();

  // Every wait is bounded well inside a test's time limit, so that a program
  // that hangs fails the test rather than holding it up.
  static constexpr int kWaitMs = 10000;

  pid_t pid() const { return pid_; }
  pid_t ForegroundGroup() const;
  // Processor time the program has used so far, in seconds, while it runs.
  double CpuSecondsSoFar() const;

  int status() const { return status_; }
  // Processor time the program used, in seconds.
  double cpu_seconds() const { return cpu_seconds_; }
  // What the program wrote to the terminal, with the terminal's CR LF as LF.
  std::string Output();
  termios Mode() const;
  // Sets the terminal's mode, as a shell does when a job stops.
  void SetMode(const termios& mode);
  // Sets the terminal's line discipline to the one it has, which wakes its
  // readers; false where that fails.
  bool SetLineDiscipline();
  const termios& initial_mode() const { return initial_; }
  // Bytes still queued for reading on the terminal, taken off the queue.
  std::string Unread();

 private:
  void Pump();

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  double cpu_seconds_ = 0;
  termios initial_{};
  std::string output_;
};

bool SameMode(const termios& a, const termios& b);
// No line editing, no echo, no signal keys: the mode a key wait sets.
bool InKeyMode(const termios& mode);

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
                           int timeout_ms = PtySession::kWaitMs);

bool ExitedWith(int status, int code);

// The state letter of /proc/PID/stat (R, S, T, Z, ...); 0 where it cannot be read.
char ProcessState(pid_t pid);

// Whether a child here may have a mount namespace with an empty /proc.
bool CanMakeEmptyProc();
