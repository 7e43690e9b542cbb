// ReadKeyPress where there is no Windows console: the terminal's keys.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "report/console_key.h"
#include "report/terminal/key_mode.h"
#include "report/terminal/key_reader.h"
#include "report/terminal/term_keys.h"

// The console's keyboard is the controlling terminal, whatever standard
// input is (without one, the terminal of standard error or standard input);
// from the first key wait on it is in the key mode. Its keys are
// read as ECMA-48 defines them and, where $TERM names an entry of the
// terminfo database, as that entry lists them.

namespace {

int tty = -1;
bool tried_tty = false;
bool loaded_keys = false;
TermKeyTable term_keys;

// A pty's master side is a terminal too, but it is where a terminal's
// program writes, not a keyboard; opened anew it would make a new pty.
bool IsReadableTerminal(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_WRONLY && isatty(fd) == 1 && ptsname(fd) == nullptr;
}

// A descriptor of the program's own on the terminal that `fd` is: the
// device opened anew, without making it the controlling terminal of a
// session leader; else, where the device refuses this user (under su it is
// the caller's, mode 620), a duplicate.
int OwnDescriptor(int fd) {
  char name[256];
  if (ttyname_r(fd, name, sizeof name) == 0) {
    int own = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct stat opened = {};
    struct stat given = {};
    if (own >= 0 && fstat(own, &opened) == 0 && fstat(fd, &given) == 0 &&
        opened.st_rdev == given.st_rdev && isatty(own))
      return own;
    if (own >= 0) close(own);
  }
  return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

// Without a controlling terminal (su USER -c, setsid, a job runner), the
// keyboard is the terminal on standard error, else on standard input, as
// less reads it; a descriptor open for writing only is no keyboard.
bool OpenTerminal() {
  if (!tried_tty) {
    tried_tty = true;
    tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty >= 0 && !isatty(tty)) {
      close(tty);
      tty = -1;
    }
    constexpr int kFallbacks[] = {STDERR_FILENO, STDIN_FILENO};
    for (int fd : kFallbacks) {
      if (tty < 0 && IsReadableTerminal(fd)) tty = OwnDescriptor(fd);
    }
  }
  return tty >= 0;
}

// Loaded in the key mode: an entry can take a while to read (a home
// directory's ~/.terminfo on a network file system), and keys typed
// meanwhile must neither echo nor signal.
void LoadTerminalKeys() {
  if (loaded_keys) return;
  loaded_keys = true;
  // Unset, ncurses would fall back to "unknown"; then the decoder alone reads.
  const char* term = std::getenv("TERM");
  if (term != nullptr && *term != '\0') LoadTerminfoKeys(term, tty, term_keys);
}

// How often a wait without a time limit makes sure that the terminal is
// still the program's: a shell that takes it back when the program's
// subshell ends sends no signal, and the group it leaves behind is orphaned.
constexpr int kForegroundCheckMs = 250;

class TerminalSource final : public KeySource {
 public:
  int Next(int timeout_ms) override {
    for (;;) {
      // Brought to the foreground without a stop, the key mode comes on here.
      EnterKeyMode(tty);
      // From the background the read itself waits: it stops the program at
      // once, so that the shell's fg continues it and the key mode comes on
      // before the next key is read, or fails where the group is orphaned.
      // A poll there would wait on in the user's mode after an fg of a job
      // that was never stopped. In the foreground the wait is a poll, woken
      // now and then to see whether that is still so.
      int wait = timeout_ms;
      if (wait < 0 && InForeground()) wait = kForegroundCheckMs;
      if (wait >= 0) {
        pollfd p = {tty, POLLIN, 0};
        int ready = poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return kFailed;
        if (ready == 0 && timeout_ms < 0) continue;
        if (ready == 0) return kTimedOut;
      }
      unsigned char b;
      ssize_t n = read(tty, &b, 1);
      if (n == 1) return b;
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return kFailed;
    }
  }
};

TerminalSource terminal;
KeyReader reader(terminal, &term_keys);

}  // namespace

KeyPress ReadKeyPress() {
  if (!OpenTerminal() || !EnterKeyMode(tty)) return {-1, -1};
  LoadTerminalKeys();
  return reader.Read();
}
