// PtySession: a program run at a pseudo-terminal of the test's own.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

#include "child.h"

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
  // send its key together with the earlier one. At most `timeout_ms`.
  bool WaitForKeyWait(std::size_t output_size = 0, int timeout_ms = kWaitMs);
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
  static constexpr int kWaitMs = kChildWaitMs;

  pid_t pid() const { return pid_; }
  // The terminal's device, as another process would open it.
  std::string SlaveName() const;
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

// The key mode, as the tests expect it: the user's mode with these input and
// local flags cleared, VMIN 1 and VTIME 0 (no echo, no line editing, no
// signal keys, no flow control, no changed input).
constexpr tcflag_t kKeyModeInputOff = ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT | PARMRK;
constexpr tcflag_t kKeyModeLocalOff = ICANON | ECHO | ECHONL | ISIG | IEXTEN;
termios KeyModeOf(const termios& user_mode);
bool InKeyMode(const termios& mode);
