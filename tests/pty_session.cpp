// Running a program at a pseudo-terminal, or detached, for the tests.

#include "pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "poll_until.h"
#include "temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<char*> Argv(const std::string& program, const ChildSetup& setup) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : setup.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// In a mount namespace of its own, an empty /proc. Private first, so that
// nothing mounted here reaches the test's own mounts: the root where it is
// a mount point, else (in a chroot) /proc itself.
bool EmptyProc() {
  const char* step = "unshare";
  bool ok = unshare(CLONE_NEWNS) == 0;
  if (ok) {
    step = "making the mounts private";
    ok = mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ||
         mount(nullptr, "/proc", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }
  if (ok) {
    step = "mounting a tmpfs on /proc";
    ok = mount("tmpfs", "/proc", "tmpfs", 0, nullptr) == 0;
  }
  if (!ok) std::fprintf(stderr, "empty /proc: %s: %s\n", step, std::strerror(errno));
  return ok;
}

// In a mount namespace of its own, a /dev that holds the terminal alone: no
// /dev/null to open.
bool DevWithoutNull() {
  bool ok = unshare(CLONE_NEWNS) == 0 &&
            (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ||
             mount(nullptr, "/dev", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) &&
            mount("tmpfs", "/dev", "tmpfs", 0, nullptr) == 0 &&
            mknod("/dev/tty", S_IFCHR | 0666, makedev(5, 0)) == 0;
  if (!ok) std::fprintf(stderr, "/dev without null: %s\n", std::strerror(errno));
  return ok;
}

// In the child: the redirections asked for, the directory, the program.
[[noreturn]] void Exec(const std::string& program, const ChildSetup& setup) {
  std::vector<char*> argv = Argv(program, setup);
  rlimit no_core = {0, 0};  // a program killed by a fault signal leaves no core
  setrlimit(RLIMIT_CORE, &no_core);
  if (setup.file_size_limit >= 0) {
    rlim_t limit = static_cast<rlim_t>(setup.file_size_limit);
    rlimit fsize = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &fsize);
  }
  if (setup.open_files_limit >= 0) {
    rlim_t limit = static_cast<rlim_t>(setup.open_files_limit);
    rlimit files = {limit, limit};
    setrlimit(RLIMIT_NOFILE, &files);
  }
  if (setup.stdin_fd >= 0 && dup2(setup.stdin_fd, 0) < 0) _exit(117);
  if (setup.close_stdin) close(0);
  if (setup.close_stderr) close(2);
  if (!setup.stdin_file.empty()) {
    int fd = open(setup.stdin_file.c_str(), O_RDONLY);
    if (fd < 0 || dup2(fd, 0) < 0) _exit(121);
    close(fd);
  }
  if (!setup.stdout_file.empty()) {
    int fd = open(setup.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(122);
    close(fd);
  }
  if (setup.stdout_fd >= 0 && dup2(setup.stdout_fd, 1) < 0) _exit(126);
  if (setup.stderr_fd >= 0 && dup2(setup.stderr_fd, 2) < 0) _exit(115);
  if (setup.close_stdout) close(1);
  if (setup.stdout_to_closed_pipe) {
    int fds[2];
    if (pipe(fds) != 0 || dup2(fds[1], 1) < 0) _exit(125);
    close(fds[0]);
    close(fds[1]);
  }
  if (setup.ignore_sighup) signal(SIGHUP, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int sig : setup.blocked) sigaddset(&blocked, sig);
  sigprocmask(SIG_BLOCK, &blocked, nullptr);
  // Whatever the test process holds is none of the program's.
  close_range(3, ~0U, 0);
  for (int fd = 3; fd < setup.open_fds_below; ++fd) {
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || (null != fd && (dup2(null, fd) < 0 || close(null) != 0))) _exit(118);
  }
  for (const std::string& e : setup.env) putenv(const_cast<char*>(e.c_str()));
  if (setup.term.empty()) {
    unsetenv("TERM");
  } else {
    setenv("TERM", setup.term.c_str(), 1);
  }
  if (setup.empty_proc && !EmptyProc()) _exit(119);
  if (setup.no_dev_null && !DevWithoutNull()) _exit(116);
  if (setup.as_nobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(124);
  if (!setup.dir.empty() && chdir(setup.dir.c_str()) != 0) _exit(123);
  execv(program.c_str(), argv.data());
  _exit(127);
}

std::string ReadProcFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether the child has ended, and how; it is left a zombie, so that its
// id, and its group's, stays ours until it is reaped.
bool Ended(pid_t pid, int* status, double* cpu_seconds = nullptr) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid != pid)
    return false;
  *status = info.si_code == CLD_EXITED ? W_EXITCODE(info.si_status, 0)
                                       : info.si_status | (info.si_code == CLD_DUMPED ? 0x80 : 0);
  if (cpu_seconds) {
    *cpu_seconds = static_cast<double>(info.si_utime + info.si_stime) /
                   static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return true;
}

bool WaitUntilEnded(pid_t pid, int* status, int timeout_ms, double* cpu_seconds = nullptr) {
  return PollUntil(timeout_ms, [&] { return Ended(pid, status, cpu_seconds); });
}

}  // namespace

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
    PollUntil(1000, [&] {
      int queued = 0;
      return ioctl(slave_, FIONREAD, &queued) == 0 &&
             queued >= static_cast<int>(setup.typed_ahead.size());
    });
    tcsetattr(slave_, TCSANOW, &initial_);
  }
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    BecomeChildGroup();
    if (!setup.no_controlling_terminal) ioctl(slave_, TIOCSCTTY, 0);
    for (int fd = 0; fd <= 2; ++fd) dup2(slave_, fd);
    if (setup.stderr_write_only) {
      int write_only = open(ptsname(master_), O_WRONLY | O_NOCTTY);
      if (write_only < 0 || dup2(write_only, 2) < 0) _exit(114);
      close(write_only);
    }
    close(master_);
    close(slave_);
    Exec(program, setup);
  }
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
bool PtySession::WaitForKeyWait(std::size_t output_size) {
  bool waits = false;
  PollUntil(kWaitMs, [&] {
    waits = (Mode().c_lflag & ICANON) == 0 && Output().size() >= output_size;
    return waits || status_ != -1 || Ended(pid_, &status_);
  });
  return waits;
}

bool PtySession::WaitForOutput(const std::string& text, int timeout_ms) {
  return PollUntil(timeout_ms, [&] { return Output().find(text) != std::string::npos; });
}

bool PtySession::Running() { return status_ == -1 && !Ended(pid_, &status_); }

// Asked of the master side: the slave's answers only its own session.
pid_t PtySession::ForegroundGroup() const {
  pid_t group = -1;
  return ioctl(master_, TIOCGPGRP, &group) == 0 ? group : -1;
}

double PtySession::CpuSecondsSoFar() const {
  std::string stat = ReadProcFile("/proc/" + std::to_string(pid_) + "/stat");
  std::size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return -1;
  // Fields after the command: state is the 3rd field, utime and stime the 14th and 15th.
  std::istringstream fields(stat.substr(close_paren + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field && i <= 15; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

char ProcessState(pid_t pid) {
  std::string stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos || close_paren + 2 >= stat.size()) return 0;
  return stat[close_paren + 2];
}

void PtySession::Send(const std::string& keys) {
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
  master_ = slave_ = -1;
}

bool PtySession::WaitForExit(int timeout_ms) {
  if (!WaitUntilEnded(pid_, &status_, timeout_ms, &cpu_seconds_)) {
    status_ = -1;
    return false;
  }
  Pump();
  return true;
}

std::string PtySession::Output() {
  Pump();
  std::string text;
  for (std::size_t i = 0; i < output_.size(); ++i) {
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

bool InKeyMode(const termios& mode) { return (mode.c_lflag & (ICANON | ECHO | ISIG)) == 0; }

bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

pid_t StartDetached(const std::string& program, const ChildSetup& setup) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    BecomeChildGroup();
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0) _exit(114);
    Exec(program, setup);
  }
  return pid;
}

DetachedResult RunDetached(const std::string& program, const ChildSetup& setup, int timeout_ms) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  ChildSetup captured = setup;
  captured.stdout_fd = out[1];
  captured.stderr_fd = err[1];
  pid_t pid = StartDetached(program, captured);
  close(out[1]);
  close(err[1]);
  DetachedResult result;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_pipes = 2;
  while (open_pipes > 0) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0 || poll(fds, 2, left) <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  if (!WaitUntilEnded(pid, &result.status, result.timed_out ? 1000 : timeout_ms)) {
    kill(pid, SIGKILL);
    WaitUntilEnded(pid, &result.status, 1000);
    result.timed_out = true;
  }
  EndChildGroup(pid);
  return result;
}

bool CanMakeEmptyProc() {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    BecomeChildGroup();
    _exit(EmptyProc() ? 0 : 1);
  }
  int status = -1;
  bool ended = WaitUntilEnded(pid, &status, PtySession::kWaitMs);
  EndChildGroup(pid);
  return ended && ExitedWith(status, 0);
}

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
