// The key mode on a POSIX terminal, and the signals that must put it back.

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "report/terminal/key_mode.h"

namespace {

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
bool controlling = true;                      // the program's controlling terminal
termios user_mode;                            // what the terminal goes back to
volatile std::sig_atomic_t key_mode_on = 0;   // from the first wait until exit
volatile std::sig_atomic_t key_mode_set = 0;  // the key mode written at least once
struct sigaction previous[NSIG];              // what each handled signal did before
sigset_t held_signals;                        // every handled signal, held in the handlers

// Clears whatever of the user's input processing would change a key: CR
// stays CR, as Enter reads on the console, and ISTRIP is off so that the top
// bit stays (the character size stays the user's). Output processing is left
// as it is.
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

// From here to HandleSignals, what runs in the handlers: only
// async-signal-safe calls. Each handler runs with every handled signal held,
// so none of them sees `user_mode` half copied.

void SetMode(const termios& mode) {
  while (tcsetattr(tty, TCSANOW, &mode) != 0 && errno == EINTR) {
  }
}

sigset_t OnlySignal(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  return set;
}

// Gives `sig` its default action back; what it had goes to `was`, if given.
void DefaultAction(int sig, struct sigaction* was = nullptr) {
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigaction(sig, &dfl, was);
}

// Whether the terminal still has the key mode that this program put on it:
// nobody else's mode is lost where the user's is written over it.
bool StillOurKeyMode() {
  termios now;
  termios ours = KeyModeOf(user_mode);
  return tcgetattr(tty, &now) == 0 && now.c_iflag == ours.c_iflag && now.c_oflag == ours.c_oflag &&
         now.c_cflag == ours.c_cflag && now.c_lflag == ours.c_lflag &&
         std::memcmp(now.c_cc, ours.c_cc, sizeof now.c_cc) == 0;
}

// From the background the mode is written only where it is still the key
// mode: a shell that took the terminal back without stopping the program
// (the subshell it ran in ended) or one that puts back no mode of its own
// (dash) has kept it as its own, and only the program can give the user's
// back. With SIGTTOU held the kernel lets that write through, orphaned or not.
void PutUserModeBack() {
  if (!key_mode_on) return;
  if (InForeground()) {
    SetMode(user_mode);
    return;
  }
  if (!StillOurKeyMode()) return;
  sigset_t ttou = OnlySignal(SIGTTOU);
  sigset_t old;
  sigprocmask(SIG_BLOCK, &ttou, &old);
  SetMode(user_mode);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Taken up again after a stop. A shell that answered the stop has put its
// own mode on the terminal, which is then the one to go back to; after a
// stop that nobody answered the key mode is still there.
void ResumeKeyMode() {
  if (!key_mode_on || !InForeground()) return;
  termios now;
  if (tcgetattr(tty, &now) == 0 && !IsKeyMode(now)) user_mode = now;
  SetMode(KeyModeOf(user_mode));
  key_mode_set = 1;
}

// Ends the process by `sig` as if nothing had caught it.
void DieBy(int sig) {
  DefaultAction(sig);
  sigset_t set = OnlySignal(sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

void OnDie(int sig) {
  int saved_errno = errno;
  PutUserModeBack();
  DieBy(sig);
  errno = saved_errno;
}

void OnPassOn(int sig, siginfo_t* info, void* context);

// Sent by another process: the process did not raise it itself (abort,
// raise), nor did the kernel for a fault, so the program may well go on.
bool SentFromOutside(const siginfo_t* info) {
  return info != nullptr && info->si_code <= 0 && info->si_pid != getpid();
}

// After the earlier handler returned: whatever it left installed (the
// default action of a SA_RESETHAND one, or itself again) is what the next
// signal goes on to, once the user's mode is back; an action it set to
// ignore the signal stays.
void TakeTheSignalAgain(int sig) {
  struct sigaction now;
  if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) return;
  if ((now.sa_flags & SA_SIGINFO) != 0 && now.sa_sigaction == OnPassOn) return;
  struct sigaction ours = {};
  ours.sa_sigaction = OnPassOn;
  ours.sa_mask = held_signals;
  ours.sa_flags = SA_RESTART | SA_SIGINFO | (now.sa_flags & SA_ONSTACK);
  sigaction(sig, &ours, nullptr);
  previous[sig] = now;
}

// The handler installed before the program's gets the signal as the kernel
// would have given it: a SA_RESETHAND one finds the default action back, so
// that its own raise ends the process rather than coming here again. Where
// it returns from a signal sent from outside, the program waits on, in the
// key mode; after one the process raised itself it is about to die (abort
// raises again), so the user's mode stays.
void OnPassOn(int sig, siginfo_t* info, void* context) {
  int saved_errno = errno;
  PutUserModeBack();
  const struct sigaction before = previous[sig];
  if ((before.sa_flags & SA_RESETHAND) != 0) DefaultAction(sig);
  if ((before.sa_flags & SA_SIGINFO) != 0) {
    before.sa_sigaction(sig, info, context);
  } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(sig);
  } else {
    DieBy(sig);
  }
  TakeTheSignalAgain(sig);
  if (SentFromOutside(info)) ResumeKeyMode();
  errno = saved_errno;
}

// Stops by the signal's default action. The kernel does not stop an
// orphaned process group (the program leads its own session, as under ssh
// -t or as a tmux window's command): then this returns at once.
void OnStop(int sig) {
  int saved_errno = errno;
  PutUserModeBack();
  struct sigaction ours;
  DefaultAction(sig, &ours);
  sigset_t set = OnlySignal(sig);
  sigset_t old;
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

// Every handled signal, held off while a handler or the main line changes
// the mode, so that none sees it half done.
sigset_t HeldSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const SignalRule& r : kRules) sigaddset(&set, r.sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  return set;
}

// A signal ignored at start (as under nohup) stays ignored.
void Handle(int sig, OnSignal action, const sigset_t& held) {
  if (sigaction(sig, nullptr, &previous[sig]) != 0 || previous[sig].sa_handler == SIG_IGN) return;
  struct sigaction ours = {};
  ours.sa_mask = held;
  // A read of the terminal that stopped the program is not taken up again
  // where it was: continued in the foreground, the key wait starts over, and
  // watches for the terminal being taken back.
  ours.sa_flags = action == OnSignal::kStop ? 0 : SA_RESTART;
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

void HandleSignals(const sigset_t& held) {
  held_signals = held;
  for (const SignalRule& r : kRules) Handle(r.sig, r.action, held);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) Handle(sig, OnSignal::kDie, held);
}

// At exit: the user's mode back, and no signal takes the key mode up again.
void LeaveKeyMode() {
  sigset_t held = HeldSignals();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &held, &old);
  PutUserModeBack();
  key_mode_on = 0;
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

// Job control follows the controlling terminal alone. Safe in a signal
// handler.
bool InForeground() { return !controlling || tcgetpgrp(tty) == getpgrp(); }

// From the background the mode is not written; reading the terminal there
// stops the program, and the key mode comes on when it is continued in the
// foreground.
bool EnterKeyMode(int terminal) {
  if (key_mode_on && (key_mode_set || !InForeground())) return true;
  sigset_t held = HeldSignals();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &held, &old);
  // Entered in the background and brought to the foreground before a read
  // stopped it (a shell's fg continues no job that is running): the key
  // mode comes on now, over the mode the shell gave the terminal.
  if (key_mode_on) {
    ResumeKeyMode();
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return true;
  }
  tty = terminal;
  controlling = tcgetsid(tty) == getsid(0);
  bool ok = tcgetattr(tty, &user_mode) == 0;
  if (ok) {
    key_mode_on = 1;
    HandleSignals(held);
    std::atexit(LeaveKeyMode);
    if (InForeground()) {
      SetMode(KeyModeOf(user_mode));
      key_mode_set = 1;
    }
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return ok;
}
