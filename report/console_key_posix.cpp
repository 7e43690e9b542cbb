#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "report/console_key.h"
#include "report/key_decoder.h"
#include "report/key_mode.h"

// The console's keyboard is the controlling terminal, whatever standard
// input is; from the first key wait on it is in the key mode.

namespace {

constexpr int kFailed = -1;
constexpr int kTimedOut = -2;
// How long an ESC waits for the rest of a sequence before it is Escape.
constexpr int kSequenceDelayMs = 100;

int tty = -1;
bool tried_tty = false;
int next_byte = -1;  // read while ending the last key, begins the next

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
  if (!OpenTerminal() || !EnterKeyMode(tty)) return {-1, -1};
  return DecodeKeyPress();
}
