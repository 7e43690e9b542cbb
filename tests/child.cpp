// The children that the tests start: set up, started, recorded, ended.

#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "poll_until.h"
#include "temp_dir.h"

namespace {

constexpr int kStartTime = 22;  // the field of /proc/PID/stat

// The pointers borrow the strings of `program` and `setup`, so both must outlive the execv that
// reads the array; execv finds its end by the null pointer.
std::vector<char*> Argv(const std::string& program, const ChildSetup& setup) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : setup.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// A mount namespace of its own, its mounts private, so that nothing mounted
// here reaches the test's own mounts: the root where it is a mount point,
// else (in a chroot) `under`, where the mounting is done.
bool OwnMounts(const char* under) {
  return unshare(CLONE_NEWNS) == 0 &&
         (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ||
          mount(nullptr, under, nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
}

// In a mount namespace of its own, an empty /proc.
bool EmptyProc() {
  // `step` moves on before the call it names, so the message pairs errno with the step that
  // failed.
  const char* step = "a mount namespace of its own";
  bool ok = OwnMounts("/proc");
  if (ok) {
    step = "mounting a tmpfs on /proc";
    ok = mount("tmpfs", "/proc", "tmpfs", 0, nullptr) == 0;
  }
  if (!ok) std::fprintf(stderr, "empty /proc: %s: %s\n", step, std::strerror(errno));
  return ok;
}

// In a mount namespace of its own, a /dev that holds the terminal alone and
// a /dev/null of no driver, as a container may have it: no /dev/null to
// open, and its open fails with ENXIO.
bool DevWithoutNull() {
  // The nodes are made after the tmpfs is mounted, so they land in it and not in the real /dev.
  bool ok = OwnMounts("/dev") && mount("tmpfs", "/dev", "tmpfs", 0, nullptr) == 0 &&
            mknod("/dev/tty", S_IFCHR | 0666, makedev(5, 0)) == 0 &&
            mknod("/dev/null", S_IFCHR | 0666, makedev(0, 0)) == 0;
  if (!ok) std::fprintf(stderr, "/dev without null: %s\n", std::strerror(errno));
  return ok;
}

// In a mount namespace of its own, `path` bound over /dev/tty; a link such
// as /proc/self/fd/2 is followed first.
bool DevTtyFrom(const std::string& path) {
  char real[PATH_MAX];
  bool ok = realpath(path.c_str(), real) != nullptr && OwnMounts("/dev") &&
            mount(real, "/dev/tty", nullptr, MS_BIND, nullptr) == 0;
  if (!ok) std::fprintf(stderr, "%s on /dev/tty: %s\n", path.c_str(), std::strerror(errno));
  return ok;
}

// The whole file as text, read to the end of the stream; empty where it cannot be opened, as when
// the process is gone.
std::string ReadProcFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string GroupRecord(pid_t group) {
  return RunDirectory() + "/children/" + std::to_string(group);
}

}  // namespace

// Runs in a forked child and does not return. Steps that check their result end the child with a
// code of their own, 113 to 126, so the parent can tell a failed setup from the program's own
// exit; 127 means that execv failed.
[[noreturn]] void ExecWith(const std::string& program, const ChildSetup& setup) {
  std::vector<char*> argv = Argv(program, setup);
  rlimit no_core = {0, 0};  // a program killed by a fault signal leaves no core
  setrlimit(RLIMIT_CORE, &no_core);
  // Negative sets no limit, while 0 is a limit of no bytes. Soft and hard limits are set alike, so
  // an unprivileged program cannot raise its own.
  if (setup.file_size_limit >= 0) {
    rlim_t limit = static_cast<rlim_t>(setup.file_size_limit);
    rlimit fsize = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &fsize);
  }
  // dup2 leaves close-on-exec off in the copy, so a pipe end opened with O_CLOEXEC still reaches
  // the program as a standard descriptor. Of several settings for one descriptor, the one applied
  // later wins: `stdout_fd` replaces `stdout_file`.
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
  // Descriptor 1 stays the only write end of a pipe with no reader: a write to it raises SIGPIPE
  // or, with that ignored, fails with EPIPE.
  if (setup.stdout_to_closed_pipe) {
    int fds[2];
    if (pipe(fds) != 0 || dup2(fds[1], 1) < 0) _exit(125);
    close(fds[0]);
    close(fds[1]);
  }
  // An ignored signal stays ignored and a blocked one stays blocked across execv, so both can be
  // set here for the program.
  if (setup.ignore_sighup) signal(SIGHUP, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int sig : setup.blocked) sigaddset(&blocked, sig);
  sigprocmask(SIG_BLOCK, &blocked, nullptr);
  // Whatever the test process holds is none of the program's.
  close_range(3, ~0U, 0);
  // Fills 3 up to, not including, `open_fds_below`: 5 opens 3 and 4. Where a standard descriptor
  // was closed, open returns that lower number; it is copied to `fd` and closed again, so stdin,
  // say, stays closed. This must come before /dev is replaced, which leaves no /dev/null to open.
  for (int fd = 3; fd < setup.open_fds_below; ++fd) {
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || (null != fd && (dup2(null, fd) < 0 || close(null) != 0))) _exit(118);
  }
  // Once only the program's own descriptors are open, so that the limit
  // counts those alone.
  if (setup.open_files_limit >= 0) {
    rlim_t limit = static_cast<rlim_t>(setup.open_files_limit);
    rlimit files = {limit, limit};
    setrlimit(RLIMIT_NOFILE, &files);
  }
  // putenv keeps the pointer, not a copy, so the strings of `setup` must last until execv. TERM is
  // settled afterwards and overrides any TERM among them.
  for (const std::string& e : setup.env) putenv(const_cast<char*>(e.c_str()));
  if (setup.term.empty()) {
    unsetenv("TERM");
  } else {
    setenv("TERM", setup.term.c_str(), 1);
  }
  // The mounts need root's rights, so they come before the change to nobody.
  if (setup.empty_proc && !EmptyProc()) _exit(119);
  if (setup.no_dev_null && !DevWithoutNull()) _exit(116);
  if (!setup.dev_tty_from.empty() && !DevTtyFrom(setup.dev_tty_from)) _exit(113);
  // Group before user: once the user is no longer root, the group can no longer be changed.
  if (setup.as_nobody && geteuid() == 0 && (setgid(kNobodyGid) != 0 || setuid(kNobodyUid) != 0))
    _exit(124);
  // The directory is entered as the final user, who must be able to reach it; a relative `program`
  // is then looked up from there.
  if (!setup.dir.empty() && chdir(setup.dir.c_str()) != 0) _exit(123);
  execv(program.c_str(), argv.data());
  _exit(127);
}

// Forks and returns at once. The child leads its own group before `body` runs, and leaves by
// _exit, so that stdio buffers copied from the test are not flushed twice. The caller ends and
// reaps it with EndChildGroup.
pid_t StartInChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    BecomeChildGroup();
    _exit(body());
  }
  return pid;
}

// The exit code of `body`, or -1 where it did not end in time or a signal ended it.
int RunInChild(const std::function<int()>& body, int timeout_ms) {
  pid_t pid = StartInChild(body);
  int status = -1;
  bool ended = WaitUntilChildEnded(pid, timeout_ms, &status);
  EndChildGroup(pid);
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// stdin is /dev/null unless `setup` names another, since ExecWith applies its settings afterwards.
pid_t StartDetached(const std::string& program, const ChildSetup& setup) {
  return StartInChild([&]() -> int {
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0) _exit(114);
    ExecWith(program, setup);
  });
}

DetachedResult RunDetached(const std::string& program, const ChildSetup& setup, int timeout_ms) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  ChildSetup captured = setup;
  captured.stdout_fd = out[1];
  captured.stderr_fd = err[1];
  pid_t pid = StartDetached(program, captured);
  // The test's own copies of the write ends must go, or the reads below would never meet end of
  // file.
  close(out[1]);
  close(err[1]);
  DetachedResult result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_pipes = 2;
  // Both outputs read as they come, until both are closed or the bound passes.
  bool done = PollUntil(
      timeout_ms,
      [&] {
        if (poll(fds, 2, 0) <= 0) return false;
        for (int i = 0; i < 2; ++i) {
          // A hang-up sets `revents` too, so a closed pipe is read once more and gives 0.
          if (fds[i].fd < 0 || !fds[i].revents) continue;
          char buf[4096];
          ssize_t n = read(fds[i].fd, buf, sizeof buf);
          if (n > 0) {
            sinks[i]->append(buf, static_cast<std::size_t>(n));
          } else {
            close(fds[i].fd);
            // poll passes over a negative descriptor, and the closing loop below does not close it
            // a second time.
            fds[i].fd = -1;
            --open_pipes;
          }
        }
        return open_pipes == 0;
      },
      1);
  // The pipes also stay open while a process the program started holds them, so this can pass the
  // bound though the program itself has ended.
  if (!done) {
    result.timed_out = true;
    kill(pid, SIGKILL);
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  // Closed outputs do not mean an ended program: it gets `timeout_ms` once more, then is killed.
  if (!WaitUntilChildEnded(pid, result.timed_out ? 1000 : timeout_ms, &result.status)) {
    kill(pid, SIGKILL);
    WaitUntilChildEnded(pid, 1000, &result.status);
    result.timed_out = true;
  }
  EndChildGroup(pid);
  return result;
}

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

void RecordChildGroup(pid_t group) {
  std::string record = GroupRecord(group);
  mkdir(record.substr(0, record.rfind('/')).c_str(), 0755);
  std::ofstream(record, std::ios::trunc) << ProcStatField(group, kStartTime) << "\n";
}

void ForgetChildGroup(pid_t group) { unlink(GroupRecord(group).c_str()); }

// User and system time, fields 14 and 15, in clock ticks: 30 and 20 at 100 ticks a second give
// 0.5. Unreadable times give infinity, which no upper bound accepts.
double ProcessCpuSeconds(pid_t pid) {
  std::string user = ProcStatField(pid, 14);
  std::string system = ProcStatField(pid, 15);
  if (user.empty() || system.empty()) return std::numeric_limits<double>::infinity();
  return (std::stod(user) + std::stod(system)) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Asks without waiting and without reaping: WNOWAIT leaves the child a zombie, so its pid is not
// reused and waitpid can still collect it. `info` starts zeroed, so `si_pid` differs from `child`
// while it runs.
bool ChildEnded(pid_t child, int* status, double* cpu_seconds) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid != child)
    return false;
  // Rebuilds the form that waitpid gives, for WIFEXITED and the like: exit code 3 becomes 0x300,
  // death by SIGKILL 9.
  if (status) {
    *status = info.si_code == CLD_EXITED ? W_EXITCODE(info.si_status, 0)
                                         : info.si_status | (info.si_code == CLD_DUMPED ? 0x80 : 0);
  }
  // waitid leaves si_utime and si_stime unset; the unreaped child's
  // /proc/PID/stat still holds its times.
  if (cpu_seconds) *cpu_seconds = ProcessCpuSeconds(child);
  return true;
}

bool WaitUntilChildEnded(pid_t child, int timeout_ms, int* status, double* cpu_seconds) {
  return PollUntil(timeout_ms, [&] { return ChildEnded(child, status, cpu_seconds); });
}

// The second kill reaches a child that has not yet called setsid and so leads no group. Reaping
// comes after both, because until then the pid cannot pass to another process.
void EndChildGroup(pid_t child) {
  kill(-child, SIGKILL);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ForgetChildGroup(child);
}

// A start time other than the recorded one means the number now belongs to another process, which
// is left alone: "5000" on record against 9000 now only removes the record. With the leader gone,
// its group may still have members, so it is killed.
void EndRecordedGroup(pid_t group) {
  std::string recorded = ReadFile(GroupRecord(group));
  std::string now = ProcStatField(group, kStartTime);
  if (now.empty() || recorded.empty() || recorded == now + "\n") kill(-group, SIGKILL);
  ForgetChildGroup(group);
}

// The parent is noted first because prctl signals only a death that comes after it; a changed
// parent shows that the test died in between.
void BecomeChildGroup() {
  pid_t parent = getppid();
  setsid();
  RecordChildGroup(getpid());
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(120);  // the test is gone already
}

int RunAsNobody(int (*body)(const std::string&), const std::string& arg) {
  return RunInChild([&] {
    if (geteuid() == 0 && (setgid(kNobodyGid) != 0 || setuid(kNobodyUid) != 0)) return 99;
    return body(arg);
  });
}

// For a directory X_OK asks for search permission, which every directory above it must grant as
// well. access checks the real user, which setuid called by root changes too.
bool NobodyCanReach(const std::string& path) {
  if (geteuid() != 0) return true;
  return RunAsNobody([](const std::string& p) { return access(p.c_str(), X_OK) == 0 ? 0 : 1; },
                     path) == 0;
}

std::string ProcStatField(pid_t pid, int n) {
  std::string stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  // The command, field 2, is in parentheses and may hold spaces.
  std::size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos || close_paren + 2 >= stat.size()) return "";
  std::istringstream fields(stat.substr(close_paren + 2));
  std::string field;
  for (int i = 3; fields >> field; ++i)
    if (i == n) return field;
  return "";
}

char ProcessState(pid_t pid) {
  std::string state = ProcStatField(pid, 3);
  return state.empty() ? '\0' : state[0];
}

namespace {

// While a process is blocked in a call, the file begins with the call's number. The space after it
// keeps call 1 from matching 10.
bool BlockedIn(pid_t pid, std::initializer_list<long> calls) {
  std::string now = ReadProcFile("/proc/" + std::to_string(pid) + "/syscall");
  for (long call : calls) {
    if (now.rfind(std::to_string(call) + " ", 0) == 0) return true;
  }
  return false;
}

}  // namespace

// Some architectures have no poll system call, only ppoll, so SYS_poll may be undefined.
bool BlockedInKeyWait(pid_t pid) {
#ifdef SYS_poll
  return BlockedIn(pid, {SYS_read, SYS_poll, SYS_ppoll});
#else
  return BlockedIn(pid, {SYS_read, SYS_ppoll});
#endif
}
bool BlockedInWrite(pid_t pid) { return BlockedIn(pid, {SYS_write}); }

// Tried in a child, so that the test keeps its own mount namespace and /proc.
bool CanMakeEmptyProc() {
  return RunInChild([] { return EmptyProc() ? 0 : 1; }) == 0;
}
