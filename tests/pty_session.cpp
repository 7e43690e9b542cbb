// Running a program at a pseudo-terminal of the test's own.

#include "pty_session.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "poll_until.h"

// Runs a program on the slave end of a pseudo-terminal while the test types, reads and resizes at
// the master end. Setup comes before the child starts: the mode is adjusted and typed-ahead keys
// are queued, so the program finds both in place. The parent keeps its own slave descriptor,
// through which modes are read and set even after the program has ended. Reads from the master
// collect in output_, and waiting is done by polling. A status_ of -1 means that no end of the
// program has been recorded yet.
PtySession::PtySession(const std::string& program, const ChildSetup& setup) {
  if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  tcgetattr(slave_, &initial_);
  if (setup.input_flags != 0 || setup.input_flags_off != 0) {
    initial_.c_iflag |= setup.input_flags;
    initial_.c_iflag &= ~setup.input_flags_off;
    tcsetattr(slave_, TCSANOW, &initial_);
  }
  if (!setup.typed_ahead.empty()) {
    // Typed at a terminal that does not echo, and queued before the mode
    // goes back: the terminal takes input in on its own time.
    termios quiet = initial_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    tcsetattr(slave_, TCSANOW, &quiet);
    Send(setup.typed_ahead);
    // Switching back to a line mode too early would let late bytes be echoed or edited. The wait
    // is bounded: after a second the setup goes on whatever the count.
    PollUntil(1000, [&] {
      int queued = 0;
      return ioctl(slave_, FIONREAD, &queued) == 0 &&
             queued >= static_cast<int>(setup.typed_ahead.size());
    });
    tcsetattr(slave_, TCSANOW, &initial_);
  }
  pid_ = StartInChild([&]() -> int {
    if (!setup.no_controlling_terminal) ioctl(slave_, TIOCSCTTY, 0);
    for (int fd = 0; fd <= 2; ++fd) dup2(slave_, fd);
    if (setup.stderr_write_only) {
      // A duplicate of slave_ would be readable too, so the terminal is opened anew by name, which
      // needs master_ still open. O_NOCTTY keeps this open from giving the child a controlling
      // terminal.
      int write_only = open(ptsname(master_), O_WRONLY | O_NOCTTY);
      if (write_only < 0 || dup2(write_only, 2) < 0) _exit(114);
      close(write_only);
    }
    close(master_);
    close(slave_);
    ExecWith(program, setup);
  });
  // Pump() reads until nothing is left, so an empty terminal must make read() fail at once instead
  // of blocking.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

// The whole group goes, with whatever the program left in it.
PtySession::~PtySession() {
  if (pid_ > 0) EndChildGroup(pid_);
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

void PtySession::Pump() {
  if (master_ < 0) return;
  char buf[4096];
  for (;;) {
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return;
    output_.append(buf, static_cast<std::size_t>(n));
  }
}

// Ends early, and fails, once the program has ended.
bool PtySession::WaitForKeyWait(std::size_t output_size, int timeout_ms) {
  bool waits = false;
  PollUntil(timeout_ms, [&] {
    // Canonical mode being off is taken as the sign of a key wait. output_size counts Output()'s
    // text, where CR LF is one character.
    waits = (Mode().c_lflag & ICANON) == 0 && Output().size() >= output_size;
    // The order matters: a child whose status is already recorded is not asked about again.
    return waits || status_ != -1 || ChildEnded(pid_, &status_);
  });
  return waits;
}

bool PtySession::WaitForOutput(const std::string& text, int timeout_ms) {
  return PollUntil(timeout_ms, [&] { return Output().find(text) != std::string::npos; });
}

bool PtySession::Running() { return status_ == -1 && !ChildEnded(pid_, &status_); }

std::string PtySession::SlaveName() const {
  const char* name = ptsname(master_);
  return name != nullptr ? name : "";
}

// Asked of the master side: the slave's answers only its own session.
pid_t PtySession::ForegroundGroup() const {
  pid_t group = -1;
  return ioctl(master_, TIOCGPGRP, &group) == 0 ? group : -1;
}

double PtySession::CpuSecondsSoFar() const { return ProcessCpuSeconds(pid_); }

void PtySession::Send(const std::string& keys) {
  // The bytes pass through the terminal's input processing like typed keys, so 0x03 raises SIGINT
  // while ISIG is on.
  if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
    throw std::runtime_error("write to terminal failed");
}

void PtySession::Signal(int sig) { kill(pid_, sig); }

void PtySession::Resize(unsigned short rows, unsigned short cols) {
  winsize size{};
  size.ws_row = rows;
  size.ws_col = cols;
  ioctl(master_, TIOCSWINSZ, &size);
}

void PtySession::HangUp() {
  close(master_);
  close(slave_);
  // The -1 stops Pump() from reading and the destructor from closing these numbers a second time.
  master_ = slave_ = -1;
}

bool PtySession::WaitForExit(int timeout_ms) {
  if (!WaitUntilChildEnded(pid_, timeout_ms, &status_, &cpu_seconds_)) {
    status_ = -1;
    return false;
  }
  // Takes in what the program wrote just before ending.
  Pump();
  return true;
}

std::string PtySession::Output() {
  Pump();
  std::string text;
  for (std::size_t i = 0; i < output_.size(); ++i) {
    // Undoes the terminal's newline translation: "ab\r\ncd\r" becomes "ab\ncd\r", since a CR
    // without a following LF stays.
    if (output_[i] == '\r' && i + 1 < output_.size() && output_[i + 1] == '\n') continue;
    text += output_[i];
  }
  return text;
}

termios PtySession::Mode() const {
  termios mode{};
  tcgetattr(slave_, &mode);
  return mode;
}

void PtySession::SetMode(const termios& mode) { tcsetattr(slave_, TCSANOW, &mode); }

bool PtySession::SetLineDiscipline() {
  int discipline = N_TTY;
  return ioctl(slave_, TIOCSETD, &discipline) == 0;
}

std::string PtySession::Unread() {
  termios mode = Mode();
  termios peek = mode;
  peek.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // With VMIN and VTIME both 0, read() returns 0 on an empty queue, which ends the loop. The bytes
  // read are consumed, so neither the program nor a second call gets them.
  peek.c_cc[VMIN] = 0;
  peek.c_cc[VTIME] = 0;
  tcsetattr(slave_, TCSANOW, &peek);
  std::string queued;
  char buf[256];
  ssize_t n;
  while ((n = read(slave_, buf, sizeof buf)) > 0) queued.append(buf, static_cast<std::size_t>(n));
  tcsetattr(slave_, TCSANOW, &mode);
  return queued;
}

termios KeyModeOf(const termios& user_mode) {
  termios key = user_mode;
  key.c_iflag &= ~kKeyModeInputOff;
  key.c_lflag &= ~kKeyModeLocalOff;
  // A read then blocks until one byte arrives, with no timer.
  key.c_cc[VMIN] = 1;
  key.c_cc[VTIME] = 0;
  return key;
}

// Looks only at the bits and control characters that KeyModeOf() sets; other differences don't
// matter.
bool InKeyMode(const termios& mode) {
  return (mode.c_iflag & kKeyModeInputOff) == 0 && (mode.c_lflag & kKeyModeLocalOff) == 0 &&
         mode.c_cc[VMIN] == 1 && mode.c_cc[VTIME] == 0;
}

bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}
