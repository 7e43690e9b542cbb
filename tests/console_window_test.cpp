// logreport.exe in Wine's own console window (conhost with its X11 driver)
// under Xvfb, with key events sent by XTEST: real key records with their
// virtual-key codes and modifier state, as a Windows console gives them,
// and keys a terminal cannot send (the Windows key, Caps Lock and Num Lock
// alone, keypad Enter). The helper console_run runs the program in the
// window and, once it has ended, writes its status, the input mode before
// and after, and the screen.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "numbered_log.h"
#include "poll_until.h"
#include "temp_dir.h"
#include "wine_support.h"

namespace {

// The display and prefix that the stage's fixture made for the whole run.
class ConsoleWindowServer : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string dir = RunDirectory() + "/console-window";
    PrepareWine(dir + "/prefix");
    std::string display = ReadFile(dir + "/display");
    while (!display.empty() && display.back() == '\n') display.pop_back();
    if (display.empty()) {
      std::fprintf(stderr, "no X server: the fixture console_window_setup did not run\n");
      std::exit(1);
    }
    setenv("DISPLAY", (":" + display).c_str(), 1);
  }
};

const ::testing::Environment* const kServer =
    ::testing::AddGlobalTestEnvironment(new ConsoleWindowServer);

// A command's first line of output, the command given 10 s at most.
std::string Run(const std::string& command) {
  std::FILE* p = popen(("timeout 10 " + command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return "";
  char line[256] = "";
  if (std::fgets(line, sizeof line, p) == nullptr) line[0] = '\0';
  pclose(p);
  std::string s = line;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Waits until the file is there, at most `timeout_ms`.
bool WaitForFileToExist(const std::string& path, int timeout_ms) {
  return PollUntil(
      timeout_ms, [&] { return Exists(path); }, 50);
}

// One run of logreport.exe in a console window of its own, the window and
// everything in it ended with its process group on every path.
class Window {
 public:
  Window(const std::string& dir, const std::vector<std::string>& options) : dir_(dir) {
    ChildSetup setup;
    setup.dir = dir;
    setup.args = {"wineconsole", WindowsPath("tests/win32/console_run.exe"), "state"};
    setup.args.insert(setup.args.end(), options.begin(), options.end());
    setup.args.push_back(WindowsPath("logreport.exe"));
    int log = open((dir + "/console.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    setup.stdout_fd = setup.stderr_fd = log;
    if (log >= 0) pid_ = StartDetached(kWine, setup);
    if (log >= 0) close(log);
  }
  ~Window() {
    if (pid_ <= 0) return;
    EndChildGroup(pid_);
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Finds the window and gives it the keyboard's focus.
  bool Focus() {
    PollUntil(
        30000,
        [&] { return !(id_ = Run("xdotool search --onlyvisible --name console_run")).empty(); },
        100);
    return !id_.empty() &&
           std::system(("timeout 10 xdotool windowfocus --sync " + id_).c_str()) == 0;
  }
  bool Key(const std::string& name) const {
    return std::system(("timeout 10 xdotool key " + name).c_str()) == 0;
  }
  bool Ended() const { return Exists(dir_ + "/state"); }
  std::string State() const { return dir_ + "/state"; }

 private:
  std::string dir_;
  std::string id_;
  pid_t pid_ = -1;
};

struct Press {
  const char* key;  // as xdotool names it
  bool ends;        // the program has ended after it
  // CONIN$'s input mode while the program waits for this key, if asked
  const char* mode = nullptr;
};

// CONIN$'s input mode now, as the helper reads it on the test's asking;
// "none" where it does not answer in time.
std::string ModeNow(const std::string& dir) {
  std::remove((dir + "/probe.mode").c_str());
  WriteFile(dir + "/probe", "");
  if (!WaitForFileToExist(dir + "/probe.mode", 5000)) return "none";
  std::string mode = ReadFile(dir + "/probe.mode");
  while (!mode.empty() && (mode.back() == '\n' || mode.back() == '\r')) mode.pop_back();
  return mode;
}

struct WindowCase {
  std::string log;  // none when empty
  std::vector<std::string> options;
  std::vector<Press> presses;
  std::string written;  // to stdout, where the options send it to a file
};

const std::string kLog = "first.pcx\r\nsecond.pcx\r\n";
const std::string kListing = "first.pcx\r\nsecond.pcx\r\n";

void RunCase(const WindowCase& c) {
  TempDir dir;
  if (!c.log.empty()) WriteFile(dir / "convbatch.log", c.log);
  Window window(dir.path(), c.options);
  ASSERT_TRUE(window.Focus()) << "no console window";
  bool to_file = std::find(c.options.begin(), c.options.end(), "-o") != c.options.end();
  if (to_file && !c.log.empty()) {
    ASSERT_TRUE(WaitForFile(dir / "out", WindowsMessage("2"))) << ReadFile(dir / "out");
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the program's start
  }
  for (const Press& p : c.presses) {
    SCOPED_TRACE(p.key);
    if (p.mode != nullptr) {
      EXPECT_EQ(ModeNow(dir.path()), p.mode) << "the mode while it waits";
    }
    ASSERT_TRUE(window.Key(p.key));
    if (p.ends) {
      ASSERT_TRUE(WaitForFileToExist(window.State(), 20000)) << "still waiting";
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      ASSERT_FALSE(window.Ended()) << "the program ended";
    }
  }
  EXPECT_EQ(ConsoleState(window.State(), "status"), "0");
  EXPECT_NE(ConsoleState(window.State(), "before"), "none");
  EXPECT_EQ(ConsoleState(window.State(), "after"), ConsoleState(window.State(), "before"))
      << "the input mode was not put back";
  if (to_file) {
    EXPECT_EQ(ReadFile(dir / "out"), c.written);
  }
}

const std::vector<std::string> kToFile = {"-o", "out"};

TEST(ConsoleWindow, WindowsKeyAloneEndsNoWait) {
  RunCase({kLog,
           kToFile,
           {{"Super_L", false}, {"d", false}, {"Super_L", false}, {"x", true}},
           WindowsMessage("2") + kListing});
}

// The right-hand modifiers and Scroll Lock, at both waits. The right Alt
// key is AltGr (xdotool's Alt_R, the key <RALT>, which an AltGr layout maps
// to ISO_Level3_Shift).
TEST(ConsoleWindow, RightHandModifiersAloneEndNoWait) {
  std::vector<Press> presses;
  for (const char* wait_key : {"d", "x"}) {
    for (const char* key :
         {"Super_R", "Shift_R", "Control_R", "Alt_R", "Scroll_Lock", "Scroll_Lock"})
      presses.push_back({key, false});
    presses.push_back({wait_key, wait_key[0] == 'x'});
  }
  RunCase({kLog, kToFile, presses, WindowsMessage("2") + kListing});
}

// Mode 0 from the first wait on: no processed input, no echo, no line input.
TEST(ConsoleWindow, ModeZeroAtBothWaits) {
  RunCase({kLog, kToFile, {{"d", false, "0"}, {"x", true, "0"}}, WindowsMessage("2") + kListing});
}

TEST(ConsoleWindow, LockKeysAloneEndNoWait) {
  RunCase({kLog,
           kToFile,
           {{"Caps_Lock", false},
            {"Caps_Lock", false},
            {"Num_Lock", false},
            {"Num_Lock", false},
            {"d", false},
            {"Caps_Lock", false},
            {"Caps_Lock", false},
            {"Num_Lock", false},
            {"Num_Lock", false},
            {"x", true}},
           WindowsMessage("2") + kListing});
}

TEST(ConsoleWindow, KeypadEnterEndsTheFirstWait) {
  RunCase({kLog, kToFile, {{"KP_Enter", true}}, WindowsMessage("2")});
}

TEST(ConsoleWindow, F1EndsTheFirstWait) {
  RunCase({kLog, kToFile, {{"F1", true}}, WindowsMessage("2")});
}

TEST(ConsoleWindow, ShiftLeftEndsTheFirstWait) {
  RunCase({kLog, kToFile, {{"shift+Left", true}}, WindowsMessage("2")});
}

// Wine's console window gives Ctrl-Break as a key (virtual key 0x03, no
// character), not as the control event a Windows console raises: here it
// ends the first wait as any key; the event's path is tested under Wine's
// terminal console with Ctrl-C.
TEST(ConsoleWindow, CtrlBreakEndsTheFirstWait) {
  RunCase({kLog, kToFile, {{"ctrl+Break", true}}, WindowsMessage("2")});
}

TEST(ConsoleWindow, AltDLists) {
  RunCase({kLog, kToFile, {{"alt+d", false}, {"x", true}}, WindowsMessage("2") + kListing});
}

TEST(ConsoleWindow, KeysComeFromTheConsoleWithStandardInputFromNul) {
  RunCase({kLog,
           {"-i", "nul", "-o", "out"},
           {{"d", false}, {"x", true}},
           WindowsMessage("2") + kListing});
}

TEST(ConsoleWindow, NoLogWritesNothingAndOneKeyEnds) { RunCase({"", kToFile, {{"x", true}}, ""}); }

// At the console the code page's letters pass as they are: Wine's console
// keeps a byte from 0x80 up as the Latin-1 character of the same number, a
// Windows console in code page 437 or 850 as that page's letter. Controls
// show as ^X; a tab is blanks.
TEST(ConsoleWindow, ListingAtTheConsoleShowsControlsAsCarets) {
  TempDir dir;
  WriteFile(dir / "convbatch.log", "caf\x82\xE9.pcx\r\nesc\033 bel\x07 del\x7F cr\rx tab\tend\r\n");
  Window window(dir.path(), {});
  ASSERT_TRUE(window.Focus()) << "no console window";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(window.Key("d"));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_FALSE(window.Ended());
  ASSERT_TRUE(window.Key("x"));
  ASSERT_TRUE(WaitForFileToExist(window.State(), 20000));
  std::string screen = ReadFile(window.State());
  EXPECT_EQ(ConsoleState(window.State(), "status"), "0");
  const std::string letters[] = {"caf\u0082\u00E9.pcx", "caf\u00E9\u0398.pcx",
                                 "caf\u00E9\u00DA.pcx"};  // Wine, code page 437, 850
  bool letters_kept = false;
  for (const std::string& l : letters) letters_kept |= screen.find(l) != std::string::npos;
  EXPECT_TRUE(letters_kept) << screen;
  EXPECT_EQ(screen.find("M-"), std::string::npos) << screen;
  EXPECT_NE(screen.find("esc^[ bel^G del^? cr^Mx tab"), std::string::npos) << screen;
  EXPECT_NE(screen.find("tab     end"), std::string::npos) << screen;
}

// In mode 0 Ctrl-C is a key: typed at once after d, it waits until the
// listing is written whole and then ends the second wait, where processed
// input would end the program in the middle of the listing.
TEST(ConsoleWindow, CtrlCDuringTheListingIsTheSecondKey) {
  TempDir dir;
  WriteFile(dir / "convbatch.log", NumberedLog(999));
  Window window(dir.path(), {});
  ASSERT_TRUE(window.Focus()) << "no console window";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(window.Key("d ctrl+c"));
  ASSERT_TRUE(WaitForFileToExist(window.State(), 30000)) << "still waiting";
  EXPECT_EQ(ConsoleState(window.State(), "status"), "0");
  std::string screen = ReadFile(window.State());
  EXPECT_NE(screen.find("image998.pcx\nimage999.pcx\n"), std::string::npos)
      << "the listing was cut: " << screen.substr(screen.size() > 2000 ? screen.size() - 2000 : 0);
}

}  // namespace
