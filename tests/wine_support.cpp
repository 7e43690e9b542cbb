// Running the Windows programs under Wine, for the tests.

#include "wine_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "poll_until.h"
#include "report_message.h"

// Gives the tests what they need to start the Windows programs through Wine and to judge what
// these leave behind. PrepareWine comes first: it checks that the programs are built and sets the
// environment variables in the test process itself. The start functions then put a ChildSetup
// together and hand it to Wine, while the rest read the files and the terminal the runs leave,
// mostly by polling with a bound.
const std::string kBinDir = WINDOWS_BIN_DIR;
const std::string kWine = WINE_PATH;

namespace {

// These are built from kBinDir, so they must stay below it: globals in one source file are
// initialized in the order of their definitions.
const std::string kHoldOpen = kBinDir + "/tests/win32/hold_open.exe";
const std::string kConsoleRun = kBinDir + "/tests/win32/console_run.exe";

ChildSetup WineSetup(const std::string& exe, const std::string& dir,
                     const std::vector<std::string>& args) {
  ChildSetup setup;
  setup.dir = dir;
  setup.args = {kBinDir + "/" + exe};
  setup.args.insert(setup.args.end(), args.begin(), args.end());
  return setup;
}

}  // namespace

void PrepareWine(const std::string& prefix) {
  for (const std::string& exe :
       {kBinDir + "/logreport.exe", kBinDir + "/logclear.exe", kHoldOpen, kConsoleRun,
        kBinDir + "/tests/win32/log_file_grow.exe", kBinDir + "/tests/win32/remove_as_xp.exe",
        kBinDir + "/tests/win32/windows_version.exe"}) {
    if (Exists(exe)) continue;
    std::fprintf(stderr, "missing: %s (build the Windows programs first)\n", exe.c_str());
    std::exit(1);
  }
  setenv("WINEPREFIX", prefix.c_str(), 1);
  // wine.env's NAME=VALUE lines, as CMake passes them, joined by |.
  const std::string environment = WINE_ENVIRONMENT;
  // With "A=1|B=2" the first pass takes "A=1" and moves to 4. The second finds no further bar, so
  // min turns npos into the length 7, and at = 8 ends the loop.
  for (std::size_t at = 0; at < environment.size();) {
    std::size_t end = std::min(environment.find('|', at), environment.size());
    std::string variable = environment.substr(at, end - at);
    std::size_t equals = variable.find('=');
    // Only the first = splits, so a value may hold more of them; a piece without one is skipped.
    if (equals != std::string::npos)
      setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
    at = end + 1;
  }
}

std::string WindowsMessage(const std::string& count) { return ReportMessage(count, "\r\n"); }

bool WaitForFile(const std::string& path, const std::string& text) {
  // The whole file is compared, so output that goes beyond the text never matches.
  return PollUntil(
      30000, [&] { return ReadFile(path) == text; }, 20);
}

std::unique_ptr<PtySession> StartUnderWine(const std::string& exe, const std::string& dir,
                                           const std::string& stdout_file) {
  ChildSetup setup = WineSetup(exe, dir, {});
  setup.stdout_file = stdout_file;
  return std::make_unique<PtySession>(kWine, setup);
}

std::unique_ptr<PtySession> StartInConsole(const std::string& dir, const std::string& state_name,
                                           const std::string& stdout_name, const std::string& exe) {
  ChildSetup setup;
  setup.dir = dir;
  setup.args = {kConsoleRun, state_name, "-o", stdout_name, WindowsPath(exe)};
  return std::make_unique<PtySession>(kWine, setup);
}

std::string ConsoleState(const std::string& state_file, const std::string& what) {
  std::string state = ReadFile(state_file);
  for (std::size_t at = 0; at < state.size();) {
    std::size_t end = state.find('\n', at);
    if (end == std::string::npos) end = state.size();
    // The space makes the word match whole. For "status 0" it compares 7 characters and returns
    // the 8 - 7 = 1 that are left, "0".
    if (state.compare(at, what.size() + 1, what + " ") == 0)
      return state.substr(at + what.size() + 1, end - at - what.size() - 1);
    at = end + 1;
  }
  return "";
}

std::string WindowsPath(const std::string& build_file) {
  std::string path = "Z:" + kBinDir + "/" + build_file;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

DetachedResult RunUnderWineDetached(const std::string& exe, const std::string& dir,
                                    const std::vector<std::string>& args) {
  return RunDetached(kWine, WineSetup(exe, dir, args), 60000);
}

void ExpectWindowsExit(PtySession& run) {
  // A failed ASSERT leaves only this function; the calling test goes on.
  ASSERT_TRUE(run.WaitForExit(30000)) << "still running";
  EXPECT_TRUE(ExitedWith(run.status(), 0)) << run.status();
  EXPECT_TRUE(PollUntil(
      5000, [&] { return SameMode(run.Mode(), run.initial_mode()); }, 20))
      << "the terminal's mode was not put back";
}

HeldOpen::HeldOpen(const TempDir& dir, const std::string& file, const std::string& share)
    : dir_(dir.path()) {
  ChildSetup setup;
  setup.dir = dir_;
  // Both marker names are fixed and the files are not removed here, so use one HeldOpen per
  // directory. hold_open lets go by itself after about 30 s.
  setup.args = {kHoldOpen, file, share, "held.ready", "held.release"};
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // pid_ is still -1 here, so held() stays false and the destructor does nothing.
  if (null < 0) return;
  setup.stdout_fd = setup.stderr_fd = null;
  pid_ = StartDetached(kWine, setup);
  close(null);
  // hold_open creates held.ready only once it has the file open; if it cannot open it, it exits,
  // which ends the wait early with held_ false.
  PollUntil(
      30000, [&] { return (held_ = Exists(dir_ + "/held.ready")) || ChildEnded(pid_); }, 20);
}

// Asks the holder to close the file and end, and ends its group if it does
// not within 10 s.
HeldOpen::~HeldOpen() {
  if (pid_ <= 0) return;
  WriteFile(dir_ + "/held.release", "");
  PollUntil(
      10000, [&] { return ChildEnded(pid_); }, 20);
  EndChildGroup(pid_);
}
