// What the tests of the Windows programs share.
#pragma once

// What the tests of the Windows programs share: the programs' directory, the
// Wine prefix of the run, a console on a pseudo-terminal, and a Windows
// program that holds a file open.

#include <memory>
#include <string>
#include <vector>

#include "pty_session.h"
#include "temp_dir.h"

extern const std::string kBinDir;
extern const std::string kWine;

// Every program of the build that the tests run must be there: without them
// every case would only wait out its bounds, so their absence ends the
// suite at once, as a failure. Then Wine is set to run in `prefix`, with the
// environment of wine.env.
void PrepareWine(const std::string& prefix);

// Windows text mode ends each line with CR LF.
std::string WindowsMessage(const std::string& count);

// Waits until the file holds `text`, at most 30 s.
bool WaitForFile(const std::string& path, const std::string& text);

// A Windows program of the build run under Wine in `dir`, its console on a
// pseudo-terminal and, when `stdout_file` is given, its output in that file.
std::unique_ptr<PtySession> StartUnderWine(const std::string& exe, const std::string& dir,
                                           const std::string& stdout_file = "");

// A Windows program of the build run under Wine by the helper console_run
// in `dir`, their console on a pseudo-terminal, the program's output going
// to the file `stdout_name` there. Once the program has ended, the helper
// writes what it left in the console to the file `state_name` there.
std::unique_ptr<PtySession> StartInConsole(const std::string& dir, const std::string& state_name,
                                           const std::string& stdout_name, const std::string& exe);

// From a file the helper wrote: the line that begins with `what` ("before",
// "status" or "after"), without that word; empty where there is none.
std::string ConsoleState(const std::string& state_file, const std::string& what);

// The Windows path of a file of the build (Wine's drive Z: is the root).
std::string WindowsPath(const std::string& build_file);

// Runs a Windows program of the build under Wine with no console at all.
DetachedResult RunUnderWineDetached(const std::string& exe, const std::string& dir,
                                    const std::vector<std::string>& args = {});

// Wine's console, a process of its own, may put the terminal's mode back a
// moment after the program has ended: checks the end, status 0, and the
// mode, allowing it that moment.
void ExpectWindowsExit(PtySession& run);

// A Windows program holding `file` open, sharing what `share` names (any of
// r, w, d; "-" for nothing), as the batch or an editor would, from the moment
// the constructor returns until the object goes. Its own process group,
// ended on every path.
class HeldOpen {
 public:
  HeldOpen(const TempDir& dir, const std::string& file, const std::string& share);
  ~HeldOpen();
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;

  bool held() const { return held_; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  bool held_ = false;
};
