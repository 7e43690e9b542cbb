#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "report/console_key.h"
#include "report/key_decoder.h"

// The console's keyboard is the controlling terminal, whatever standard
// input is. From the first key wait until the program ends it is in the
// equivalent of console mode 0, the key mode; the user's mode is put back at
// exit, when a signal ends the program, and while it is stopped. The mode is
// written only while the program is in the foreground: from the background a
// write would take the place of the shell's mode.

namespace {

constexpr int kFailed = -1;
constexpr int kTimedOut = -2;
// How long an ESC waits for the rest of a sequence before it is Escape.
constexpr int kSequenceDelayMs = 100;

// What a signal does while the key mode is on.
enum class OnSignal {
  kDie,     // the user's mode back, then the default action: the end
  kPassOn,  // a fault: the user's mode back, then whatever handled it before
  kStop,    // the user's mode back, stop; on waking, the key mode again
  kResume,  // continued: the key mode again
};

struct SignalRule {
  int sig;
  OnSignal action;
};

constexpr SignalRule kRules[] = {
    {SIGTERM, OnSignal::kDie},    {SIGHUP, OnSignal::kDie},     {SIGINT, OnSignal::kDie},
    {SIGQUIT, OnSignal::kDie},    {SIGUSR1, OnSignal::kDie},    {SIGUSR2, OnSignal::kDie},
    {SIGALRM, OnSignal::kDie},    {SIGVTALRM, OnSignal::kDie},  {SIGPROF, OnSignal::kDie},
    {SIGXCPU, OnSignal::kDie},    {SIGIO, OnSignal::kDie},
#ifdef SIGPWR
    {SIGPWR, OnSignal::kDie},
#endif
#ifdef SIGSTKFLT
    {SIGSTKFLT, OnSignal::kDie},
#endif
    {SIGSEGV, OnSignal::kPassOn}, {SIGBUS, OnSignal::kPassOn},  {SIGFPE, OnSignal::kPassOn},
    {SIGILL, OnSignal::kPassOn},  {SIGTRAP, OnSignal::kPassOn}, {SIGSYS, OnSignal::kPassOn},
    {SIGABRT, OnSignal::kPassOn}, {SIGTSTP, OnSignal::kStop},   {SIGTTIN, OnSignal::kStop},
    {SIGTTOU, OnSignal::kStop},   {SIGCONT, OnSignal::kResume},
};
// The realtime signals, SIGRTMIN to SIGRTMAX, are not constants; they die
// as SIGTERM does.

int tty = -1;
bool tried_tty = false;
int next_byte = -1;                          // read while ending the last key, begins the next
termios user_mode;                           // what the terminal goes back to
volatile std::sig_atomic_t key_mode_on = 0;  // from the first wait until exit
struct sigaction previous[NSIG];             // what each handled signal did before

bool OpenTerminal() {
  if (!tried_tty) {
    tried_tty = true;
    tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty >= 0 && !isatty(tty)) {
      close(tty);
      tty = -1;
    }
  }
  return tty >= 0;
}

// No line editing, echo or signal keys; Ctrl-S and Ctrl-Q are keys; CR
// stays CR, as Enter reads on the console; all eight bits pass. Output
// processing is left as it is.
constexpr tcflag_t kInputOff = ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT | PARMRK;
constexpr tcflag_t kLocalOff = ICANON | ECHO | ECHONL | ISIG | IEXTEN;

termios KeyModeOf(const termios& mode) {
  termios key = mode;
  key.c_iflag &= ~kInputOff;
  key.c_lflag &= ~kLocalOff;
  key.c_cc[VMIN] = 1;
  key.c_cc[VTIME] = 0;
  return key;
}

bool IsKeyMode(const termios& mode) {
  return (mode.c_iflag & kInputOff) == 0 && (mode.c_lflag & kLocalOff) == 0 &&
         mode.c_cc[VMIN] == 1 && mode.c_cc[VTIME] == 0;
}

bool InForeground() { return tcgetpgrp(tty) == getpgrp(); }

// A write cut short by a stop is done again once the program goes on.
void SetMode(const termios& mode) {
  while (tcsetattr(tty, TCSANOW, &mode) != 0 && errno == EINTR) {
  }
}

// What follows runs in signal handlers too: only async-signal-safe calls.

void PutUserModeBack() {
  if (key_mode_on && InForeground()) SetMode(user_mode);
}

// Taken up again after a stop. A shell that answered the stop has put its
// own mode on the terminal, which is then the one to go back to; after a
// stop that nobody answered the key mode is still there.
void ResumeKeyMode() {
  if (!key_mode_on || !InForeground()) return;
  termios now;
  if (tcgetattr(tty, &now) == 0 && !IsKeyMode(now)) user_mode = now;
  SetMode(KeyModeOf(user_mode));
}

void Unblock(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Ends the process by `sig` as if nothing had caught it.
void DieBy(int sig) {
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigaction(sig, &dfl, nullptr);
  Unblock(sig);
  raise(sig);
}

void OnDie(int sig) {
  PutUserModeBack();
  DieBy(sig);
}

void OnPassOn(int sig, siginfo_t* info, void* context) {
  PutUserModeBack();
  const struct sigaction& before = previous[sig];
  if ((before.sa_flags & SA_SIGINFO) != 0) {
    before.sa_sigaction(sig, info, context);
  } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(sig);
  } else {
    DieBy(sig);
  }
}

// Stops by the signal's default action. The kernel does not stop an
// orphaned process group (the program leads its own session, as under ssh
// -t or as a tmux window's command): then this returns at once.
void OnStop(int sig) {
  int saved_errno = errno;
  PutUserModeBack();
  struct sigaction dfl = {};
  struct sigaction ours;
  dfl.sa_handler = SIG_DFL;
  sigaction(sig, &dfl, &ours);
  sigset_t old;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, &old);
  raise(sig);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  sigaction(sig, &ours, nullptr);
  ResumeKeyMode();
  errno = saved_errno;
}

void OnResume(int /*sig*/) {
  int saved_errno = errno;
  ResumeKeyMode();
  errno = saved_errno;
}

// The stop, continue and ending signals are held off while a handler or the
// main line changes the mode, so that they never see it half done.
sigset_t HeldSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const SignalRule& r : kRules)
    if (r.action != OnSignal::kPassOn) sigaddset(&set, r.sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  return set;
}

// A signal ignored at start (as under nohup) stays ignored.
void Handle(int sig, OnSignal action, const sigset_t& held) {
  if (sigaction(sig, nullptr, &previous[sig]) != 0 || previous[sig].sa_handler == SIG_IGN) return;
  struct sigaction ours = {};
  ours.sa_mask = held;
  ours.sa_flags = SA_RESTART;
  switch (action) {
    case OnSignal::kDie:
      ours.sa_handler = OnDie;
      break;
    case OnSignal::kPassOn:
      ours.sa_sigaction = OnPassOn;
      ours.sa_flags |= SA_SIGINFO | (previous[sig].sa_flags & SA_ONSTACK);
      break;
    case OnSignal::kStop:
      ours.sa_handler = OnStop;
      break;
    case OnSignal::kResume:
      ours.sa_handler = OnResume;
      break;
  }
  sigaction(sig, &ours, nullptr);
}

void HandleSignals() {
  sigset_t held = HeldSignals();
  for (const SignalRule& r : kRules) Handle(r.sig, r.action, held);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) Handle(sig, OnSignal::kDie, held);
}

void LeaveKeyMode() {
  sigset_t held = HeldSignals();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &held, &old);
  PutUserModeBack();
  key_mode_on = 0;
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// From the background the mode is not written; reading the terminal there
// stops the program, and the key mode comes on when it is continued in the
// foreground.
bool EnterKeyMode() {
  if (key_mode_on) return true;
  sigset_t held = HeldSignals();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &held, &old);
  bool ok = tcgetattr(tty, &user_mode) == 0;
  if (ok) {
    key_mode_on = 1;
    HandleSignals();
    std::atexit(LeaveKeyMode);
    if (InForeground()) SetMode(KeyModeOf(user_mode));
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

// The next byte from the terminal; kTimedOut when none came within
// `timeout_ms` (negative: wait for ever), kFailed on a hang-up or error.
int NextByte(int timeout_ms) {
  if (next_byte >= 0) {
    int b = next_byte;
    next_byte = -1;
    return b;
  }
  for (;;) {
    // With no time limit the read itself waits: from the background it
    // stops the program at once, so that the shell's fg continues it, and
    // the key mode comes on, before the next key is read. A poll would wait
    // on in the user's mode after an fg of a job that was never stopped.
    if (timeout_ms >= 0) {
      pollfd p = {tty, POLLIN, 0};
      int ready = poll(&p, 1, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return kFailed;
      if (ready == 0) return kTimedOut;
    }
    unsigned char b;
    ssize_t n = read(tty, &b, 1);
    if (n == 1) return b;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return kFailed;
  }
}

KeyPress DecodeKeyPress() {
  KeyDecoder decoder;
  int timeout = -1;
  for (;;) {
    int b = NextByte(timeout);
    if (b == kFailed) return {-1, -1};
    KeyDecoder::Step step =
        b == kTimedOut ? decoder.Flush() : decoder.Feed(static_cast<unsigned char>(b));
    switch (step) {
      case KeyDecoder::Step::kMore:
        timeout = kSequenceDelayMs;
        break;
      case KeyDecoder::Step::kKeyBefore:
        next_byte = b;
        return decoder.key();
      case KeyDecoder::Step::kKey:
        return decoder.key();
      case KeyDecoder::Step::kSkip:
        timeout = -1;
        break;
    }
  }
}

}  // namespace

KeyPress ReadKeyPress() {
  if (!OpenTerminal() || !EnterKeyMode()) return {-1, -1};
  return DecodeKeyPress();
}
