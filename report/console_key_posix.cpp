#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "report/console_key.h"
#include "report/key_decoder.h"

// The console's keyboard is the controlling terminal, whatever standard
// input is; while a key is awaited it is switched to the equivalent of
// console mode 0, and put back exactly as it was.

namespace {

constexpr int kFailed = -1;
constexpr int kTimedOut = -2;
// How long an ESC waits for the rest of a sequence before it is Escape.
constexpr int kSequenceDelayMs = 100;
constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

int tty = -1;
bool tried_tty = false;
int next_byte = -1;  // read while ending the last key, begins the next
termios saved_mode;
volatile std::sig_atomic_t mode_switched = 0;
struct sigaction saved_actions[kSignalCount];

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

// A termination signal must not leave the terminal without echo; the mode
// goes back, then the signal ends the process as it would have.
void RestoreAndDie(int sig) {
  if (mode_switched) tcsetattr(tty, TCSANOW, &saved_mode);
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

void GuardSignals() {
  struct sigaction guard = {};
  guard.sa_handler = RestoreAndDie;
  sigemptyset(&guard.sa_mask);
  for (int s : kSignals) sigaddset(&guard.sa_mask, s);
  for (int i = 0; i < kSignalCount; ++i) {
    sigaction(kSignals[i], nullptr, &saved_actions[i]);
    if (saved_actions[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &guard, nullptr);
  }
}

void UnguardSignals() {
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &saved_actions[i], nullptr);
}

bool EnterKeyMode() {
  if (tcgetattr(tty, &saved_mode) != 0) return false;
  termios raw = saved_mode;
  // No line editing, echo or signal keys; Ctrl-S and Ctrl-Q are keys; CR
  // stays CR, as Enter reads on the console; all eight bits pass.
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT | PARMRK);
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  GuardSignals();
  mode_switched = 1;
  // TCSANOW rather than TCSAFLUSH: keys typed ahead stay in the queue.
  if (tcsetattr(tty, TCSANOW, &raw) != 0) {
    mode_switched = 0;
    UnguardSignals();
    return false;
  }
  return true;
}

void LeaveKeyMode() {
  tcsetattr(tty, TCSANOW, &saved_mode);
  mode_switched = 0;
  UnguardSignals();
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
    pollfd p = {tty, POLLIN, 0};
    int ready = poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return kFailed;
    if (ready == 0) return kTimedOut;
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
  KeyPress key = DecodeKeyPress();
  LeaveKeyMode();
  return key;
}
