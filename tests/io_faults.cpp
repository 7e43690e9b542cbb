// A library preloaded into logreport by the tests, to make the faults of a
// failing disk, an odd reader or a race that a test cannot make otherwise:
//   CONVLOG_EIO_FROM=N       pread of the log at offset N or later fails with EIO
//   CONVLOG_EINTR_AT=N       the first pread at offset N or later fails once
//                            with EINTR, as on FUSE mounted -o intr or NFS
//   CONVLOG_CUT_TO=M         with CONVLOG_EINTR_AT, the log is cut to M bytes then
//   CONVLOG_READ_TALLY=PATH  the bytes all preads have read so far, written to
//                            PATH after each
//   CONVLOG_ONE_BYTE_WRITES  a write to standard output takes one byte at a time
//   CONVLOG_ZERO_WRITES      a write to standard output writes nothing and returns 0
//   CONVLOG_NO_TINFO         no tinfo library of its own opens, as where ncurses
//                            is built without one; "all": no terminfo library
//                            opens at all; "setupterm": each opens as a library
//                            without setupterm
//   CONVLOG_POLL_FAILS=N:E   the Nth poll (from 1) since the first byte read from
//                            a terminal fails once with errno E (ENOMEM or
//                            EINVAL); N = 0: the first poll of all, the key wait's
//                            own (which polls again and again while no key comes)
//   CONVLOG_AT_RESTORE=WHAT  where a canonical mode is put back on a terminal:
//                            SIGCONT or SIGTERM is raised first, SIGCONT-after
//                            SIGCONT once the mode is written, or EIO fails it
//   CONVLOG_TCGETATTR_FAILS  the first tcgetattr fails with EIO
//   CONVLOG_DEV_NULL_FAILS   the first open of /dev/null fails with ENFILE
//   CONVLOG_LEASE_RETAKEN=PATH  a pause (nanosleep) lasts instead until a byte
//                            comes from the FIFO at PATH, 5 s at most: the lease's
//                            holder writes one each time it has the lease again
//   CONVLOG_CRASH_REPORTER=HOW:PATH  a crash reporter's SIGTRAP handler, installed
//                            before main: "siginfo" (SA_SIGINFO), "plain", or
//                            "resethand" (SA_SIGINFO | SA_RESETHAND); it appends a
//                            line to PATH (how, the signal, and for SA_SIGINFO
//                            si_code and si_pid), then dies by the signal;
//                            "returning" (SA_SIGINFO, for SIGABRT too) and
//                            "returning-once" (with SA_RESETHAND) append their
//                            line and return
//   CONVLOG_ABORT_ON_KEY=C   a read of a terminal that gives the byte C calls
//                            abort(), which raises SIGABRT in the process
//   CONVLOG_RACE=WHAT@CALL   after the program's first CALL (stat, look: its
//                            O_PATH open, pread, seek and seek2: its first and
//                            second SEEK_DATA; read: just before the first pread) on
//                            convbatch.log, WHAT happens to it:
//                            "fifo" (convbatch.fifo where the test made one),
//                            "tty" or "pty" (a link to the terminal CONVLOG_PTY
//                            names) takes its place, "unlink" removes it,
//                            "cut" cuts it to CONVLOG_RACE_AT bytes, "punch"
//                            makes a hole of it from there on, "grow" appends
//                            64 KiB of names to it

// Both of the C library's names for each call are replaced, so this file
// sees them as they are, without the build's 64-bit renaming.
#undef _FILE_OFFSET_BITS

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kLog = "convbatch.log";

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

const char* Env(const char* name) { return std::getenv(name); }

// A fault that fails is no fault made: the test sees that in its result.
void Ignore(long /*result*/) {}

bool FailsAt(off_t offset) {
  const char* from = Env("CONVLOG_EIO_FROM");
  return from != nullptr && offset >= std::atoll(from);
}

bool InterruptedAt(off_t offset) {
  static bool done = false;
  const char* at = Env("CONVLOG_EINTR_AT");
  if (done || at == nullptr || offset < std::atoll(at)) return false;
  done = true;
  if (const char* cut = Env("CONVLOG_CUT_TO")) Ignore(truncate(kLog, std::atoll(cut)));
  return true;
}

// Puts `what` in the log's place, once, after the call named `call`.
void Race(const char* call) {
  static bool done = false;
  const char* race = Env("CONVLOG_RACE");
  if (done || race == nullptr) return;
  const char* at = std::strchr(race, '@');
  if (at == nullptr || std::strcmp(at + 1, call) != 0) return;
  done = true;
  std::size_t length = static_cast<std::size_t>(at - race);
  off_t offset = Env("CONVLOG_RACE_AT") ? std::atoll(Env("CONVLOG_RACE_AT")) : 0;
  if (std::strncmp(race, "fifo", length) == 0) {
    if (access("convbatch.fifo", F_OK) == 0 || mkfifo("convbatch.fifo", 0644) == 0)
      rename("convbatch.fifo", kLog);
  } else if (std::strncmp(race, "unlink", length) == 0) {
    unlink(kLog);
  } else if (std::strncmp(race, "tty", length) == 0) {
    if (symlink("/dev/tty", "convbatch.link") == 0) rename("convbatch.link", kLog);
  } else if (std::strncmp(race, "pty", length) == 0) {
    const char* pty = Env("CONVLOG_PTY");
    if (pty != nullptr && symlink(pty, "convbatch.link") == 0) rename("convbatch.link", kLog);
  } else if (std::strncmp(race, "cut", length) == 0) {
    Ignore(truncate(kLog, offset));
  } else if (std::strncmp(race, "grow", length) == 0) {
    int fd = open(kLog, O_WRONLY | O_APPEND | O_CLOEXEC);
    static const char kName[] = "grown_0000.pcx\r\n";
    for (int i = 0; fd >= 0 && i < 4096; ++i) Ignore(::write(fd, kName, sizeof kName - 1));
    if (fd >= 0) close(fd);
  } else if (std::strncmp(race, "punch", length) == 0) {
    int fd = open(kLog, O_WRONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && st.st_size > offset)
      fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, st.st_size - offset);
    if (fd >= 0) close(fd);
  }
}

bool IsLog(const char* path) { return path != nullptr && std::strcmp(path, kLog) == 0; }

// open's mode, which it takes only with these flags. The analyser does not
// follow va_start into this function.
mode_t ModeArgument(int flags, va_list args) {
  if ((flags & (O_CREAT | O_TMPFILE)) == 0) return 0;
  return va_arg(args, mode_t);  // NOLINT(clang-analyzer-valist.Uninitialized)
}

template <typename F>
int OpenAndLook(F real, const char* path, int flags, mode_t mode) {
  static bool null_failed = false;
  if (!null_failed && Env("CONVLOG_DEV_NULL_FAILS") != nullptr &&
      std::strcmp(path, "/dev/null") == 0) {
    null_failed = true;
    errno = ENFILE;
    return -1;
  }
  int fd = real(path, flags, mode);
  if ((flags & O_PATH) != 0 && IsLog(path)) Race("look");
  return fd;
}

void Tally(ssize_t bytes) {
  static long long total = 0;
  const char* path = Env("CONVLOG_READ_TALLY");
  if (path == nullptr) return;
  total += bytes;
  char line[24];
  int n = std::snprintf(line, sizeof line, "%lld\n", total);
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0 && n > 0) Ignore(::write(fd, line, static_cast<std::size_t>(n)));
  if (fd >= 0) close(fd);
}

template <typename Off, typename F>
ssize_t Pread(F real, int fd, void* buf, size_t count, Off offset) {
  if (FailsAt(offset)) {
    errno = EIO;
    return -1;
  }
  if (InterruptedAt(offset)) {
    errno = EINTR;
    return -1;
  }
  Race("read");
  ssize_t n = real(fd, buf, count, offset);
  Race("pread");
  if (n > 0) Tally(n);
  return n;
}

// The reporter's own line, written with async-signal-safe calls alone.
void Report(const char* how, int sig, const siginfo_t* info) {
  const char* setting = Env("CONVLOG_CRASH_REPORTER");
  const char* path = setting != nullptr ? std::strchr(setting, ':') : nullptr;
  if (path == nullptr) return;
  char line[96];
  int n = info != nullptr ? std::snprintf(line, sizeof line, "%s %d %d %d\n", how, sig,
                                          info->si_code, static_cast<int>(info->si_pid))
                          : std::snprintf(line, sizeof line, "%s %d\n", how, sig);
  int fd = ::open(path + 1, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0 && n > 0) Ignore(::write(fd, line, static_cast<std::size_t>(n)));
  if (fd >= 0) close(fd);
}

void DieByDefault(int sig) {
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnTrapWithInfo(int sig, siginfo_t* info, void*) {
  Report("siginfo", sig, info);
  DieByDefault(sig);
}

void OnTrapPlain(int sig) {
  Report("plain", sig, nullptr);
  DieByDefault(sig);
}

// Installed with SA_RESETHAND: the signal's action is the default again by
// now, so raising it ends the process, as such a reporter counts on.
void OnTrapOnce(int sig, siginfo_t* info, void*) {
  Report("resethand", sig, info);
  raise(sig);
}

void OnTrapReturning(int sig, siginfo_t* info, void*) { Report("returning", sig, info); }

void OnTrapReturningOnce(int sig, siginfo_t* info, void*) { Report("returning-once", sig, info); }

__attribute__((constructor)) void InstallCrashReporter() {
  const char* setting = Env("CONVLOG_CRASH_REPORTER");
  if (setting == nullptr) return;
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  if (std::strncmp(setting, "siginfo:", 8) == 0) {
    action.sa_sigaction = OnTrapWithInfo;
    action.sa_flags = SA_SIGINFO;
  } else if (std::strncmp(setting, "plain:", 6) == 0) {
    action.sa_handler = OnTrapPlain;
  } else if (std::strncmp(setting, "resethand:", 10) == 0) {
    action.sa_sigaction = OnTrapOnce;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
  } else if (std::strncmp(setting, "returning:", 10) == 0) {
    action.sa_sigaction = OnTrapReturning;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGABRT, &action, nullptr);
  } else if (std::strncmp(setting, "returning-once:", 15) == 0) {
    action.sa_sigaction = OnTrapReturningOnce;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
  } else {
    return;
  }
  sigaction(SIGTRAP, &action, nullptr);
}

}  // namespace

// The C library declares these with reserved names for their parameters.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  static auto real = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return Pread(real, fd, buf, count, offset);
}

ssize_t pread64(int fd, void* buf, size_t count, off64_t offset) {
  static auto real = Next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  return Pread(real, fd, buf, count, offset);
}

int stat(const char* path, struct stat* st) {
  static auto real = Next<int (*)(const char*, struct stat*)>("stat");
  int r = real(path, st);
  if (IsLog(path)) Race("stat");
  return r;
}

int stat64(const char* path, struct stat64* st) {
  static auto real = Next<int (*)(const char*, struct stat64*)>("stat64");
  int r = real(path, st);
  if (IsLog(path)) Race("stat");
  return r;
}

void* dlopen(const char* file, int mode) {
  static auto real = Next<void* (*)(const char*, int)>("dlopen");
  const char* no_tinfo = Env("CONVLOG_NO_TINFO");
  if (file == nullptr || no_tinfo == nullptr) return real(file, mode);
  bool tinfo = std::strcmp(file, "libtinfo.so.6") == 0 || std::strcmp(file, "libtinfow.so.6") == 0;
  bool curses =
      std::strcmp(file, "libncursesw.so.6") == 0 || std::strcmp(file, "libncurses.so.6") == 0;
  if (std::strcmp(no_tinfo, "setupterm") == 0 && (tinfo || curses))
    return real("libc.so.6", mode);  // a library that opens, without setupterm
  if (tinfo || (curses && std::strcmp(no_tinfo, "all") == 0)) return nullptr;
  return real(file, mode);
}

// Polls are counted once a key's first byte is read: until then the key
// wait polls as often as it will.
bool key_byte_read = false;

ssize_t read(int fd, void* buf, size_t count) {
  static auto real = Next<ssize_t (*)(int, void*, size_t)>("read");
  ssize_t n = real(fd, buf, count);
  const char* abort_on = Env("CONVLOG_ABORT_ON_KEY");
  if (abort_on != nullptr && n == 1 && static_cast<const char*>(buf)[0] == abort_on[0] &&
      isatty(fd) == 1)
    std::abort();
  if (n > 0 && !key_byte_read && Env("CONVLOG_POLL_FAILS") != nullptr && isatty(fd) == 1)
    key_byte_read = true;
  return n;
}

int poll(struct pollfd* fds, nfds_t count, int timeout) {
  static auto real = Next<int (*)(struct pollfd*, nfds_t, int)>("poll");
  static int polls = 0;
  static bool failed = false;
  const char* fails = Env("CONVLOG_POLL_FAILS");
  if (fails != nullptr && !failed && (key_byte_read || std::atoi(fails) == 0) &&
      ++polls >= std::atoi(fails)) {
    failed = true;
    const char* code = std::strchr(fails, ':');
    errno = code != nullptr && std::strcmp(code + 1, "EINVAL") == 0 ? EINVAL : ENOMEM;
    return -1;
  }
  return real(fds, count, timeout);
}

int tcgetattr(int fd, struct termios* mode) {
  static auto real = Next<int (*)(int, struct termios*)>("tcgetattr");
  static bool failed = false;
  if (!failed && Env("CONVLOG_TCGETATTR_FAILS") != nullptr) {
    failed = true;
    errno = EIO;
    return -1;
  }
  return real(fd, mode);
}

// The first and the second SEEK_DATA, by either name of lseek.
void AfterDataSeek() {
  static int seeks = 0;
  ++seeks;
  if (seeks <= 2) Race(seeks == 1 ? "seek" : "seek2");
}

off_t lseek(int fd, off_t offset, int whence) {
  static auto real = Next<off_t (*)(int, off_t, int)>("lseek");
  off_t at = real(fd, offset, whence);
  if (whence == SEEK_DATA) AfterDataSeek();
  return at;
}

off64_t lseek64(int fd, off64_t offset, int whence) {
  static auto real = Next<off64_t (*)(int, off64_t, int)>("lseek64");
  off64_t at = real(fd, offset, whence);
  if (whence == SEEK_DATA) AfterDataSeek();
  return at;
}

// The look at the log (its O_PATH open) and the opens of /dev/null, by
// either name of open.
int open(const char* path, int flags, ...) {
  static auto real = Next<int (*)(const char*, int, ...)>("open");
  va_list args;
  va_start(args, flags);
  int fd = OpenAndLook(real, path, flags, ModeArgument(flags, args));
  va_end(args);
  return fd;
}

int open64(const char* path, int flags, ...) {
  static auto real = Next<int (*)(const char*, int, ...)>("open64");
  va_list args;
  va_start(args, flags);
  int fd = OpenAndLook(real, path, flags, ModeArgument(flags, args));
  va_end(args);
  return fd;
}

int tcsetattr(int fd, int when, const struct termios* mode) {
  static auto real = Next<int (*)(int, int, const struct termios*)>("tcsetattr");
  const char* what = Env("CONVLOG_AT_RESTORE");
  if (what != nullptr && (mode->c_lflag & ICANON) != 0) {
    if (std::strcmp(what, "EIO") == 0) {
      errno = EIO;
      return -1;
    }
    static bool raised = false;
    if (!raised && std::strcmp(what, "SIGCONT-after") == 0) {
      raised = true;
      int written = real(fd, when, mode);
      raise(SIGCONT);
      return written;
    }
    if (!raised) {
      raised = true;
      raise(std::strcmp(what, "SIGTERM") == 0 ? SIGTERM : SIGCONT);
    }
  }
  return real(fd, when, mode);
}

// The pause between two tries of a leased log's open ends once its holder
// has the lease again, so that each try meets the lease, however loaded the
// machine is.
int nanosleep(const struct timespec* wanted, struct timespec* left) {
  static auto real = Next<int (*)(const struct timespec*, struct timespec*)>("nanosleep");
  const char* fifo = Env("CONVLOG_LEASE_RETAKEN");
  if (fifo == nullptr) return real(wanted, left);
  static int told = ::open(fifo, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  pollfd p = {told, POLLIN, 0};
  char byte;
  if (told >= 0 && poll(&p, 1, 5000) == 1) Ignore(read(told, &byte, 1));
  return 0;
}

ssize_t write(int fd, const void* buf, size_t count) {
  static auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
  if (fd == 1 && Env("CONVLOG_ZERO_WRITES") != nullptr && count > 0) return 0;
  if (fd == 1 && count > 1 && Env("CONVLOG_ONE_BYTE_WRITES") != nullptr) count = 1;
  return real(fd, buf, count);
}
}
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
