// Temporary directories and files, and the record of the tests' children.

#include "temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Under $TMPDIR, which the test run sets to a directory of its own that it
// removes when it ends, whatever became of the tests.
std::string RunDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

TempDir::TempDir() {
  std::string pattern = RunDirectory() + "/convlog-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed in " + pattern);
  path_ = pattern;
  chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string CopyExecutable(const std::string& program, const TempDir& dir) {
  std::string copy = dir / std::filesystem::path(program).filename().string();
  std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
  chmod(copy.c_str(), 0755);
  return copy;
}

namespace {

std::string GroupRecord(pid_t group) {
  return RunDirectory() + "/children/" + std::to_string(group);
}

}  // namespace

// The leader's start time, the 22nd field of its stat: with it the cleanup
// tells a group of ours from a later one that reuses the id.
std::string StartTime(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::size_t at = stat.rfind(')');
  if (at == std::string::npos) return "";
  std::istringstream fields(stat.substr(at + 2));
  std::string field;
  for (int i = 3; fields >> field; ++i)
    if (i == 22) return field;
  return "";
}

void RecordChildGroup(pid_t group) {
  std::string record = GroupRecord(group);
  mkdir(record.substr(0, record.rfind('/')).c_str(), 0755);
  std::ofstream(record, std::ios::trunc) << StartTime(group) << "\n";
}

void ForgetChildGroup(pid_t group) { unlink(GroupRecord(group).c_str()); }

bool ChildEnded(pid_t child) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == child;
}

void EndChildGroup(pid_t child) {
  kill(-child, SIGKILL);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ForgetChildGroup(child);
}

void EndRecordedGroup(pid_t group) {
  std::string recorded = ReadFile(GroupRecord(group));
  std::string now = StartTime(group);
  if (now.empty() || recorded.empty() || recorded == now + "\n") kill(-group, SIGKILL);
  ForgetChildGroup(group);
}

void BecomeChildGroup() {
  pid_t parent = getppid();
  setsid();
  RecordChildGroup(getpid());
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(120);  // the test is gone already
}

int RunAsNobody(int (*body)(const std::string&), const std::string& arg) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    BecomeChildGroup();
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    _exit(body(arg));
  }
  int status = 0;
  bool reaped = waitpid(pid, &status, 0) == pid;
  ForgetChildGroup(pid);
  if (!reaped || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool NobodyCanReach(const std::string& path) {
  if (geteuid() != 0) return true;
  return RunAsNobody([](const std::string& p) { return access(p.c_str(), X_OK) == 0 ? 0 : 1; },
                     path) == 0;
}
