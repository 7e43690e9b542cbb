// The Windows programs, run under Wine with their console on a pseudo-terminal.
//
// Wine's console draws its screen on the terminal with escape sequences of its
// own, so what the program writes is judged from standard output redirected to
// a file, except where the console's own showing of bytes is the point. Not
// tested here, but on Linux: Ctrl-C (Wine's console delivers it as a signal,
// not as the key 0x03), Escape (Wine reports it without a character), and
// standard input redirected while keys come from the console (Wine's console
// binds itself to the terminal only when standard input is that terminal).
// Wine follows a Linux link named convbatch.log even through a handle opened
// on the link itself, and deleting through that handle would delete the
// link's target: logclear.exe must leave both.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "pty_session.h"
#include "report_message.h"
#include "temp_dir.h"

namespace {

const std::string kBinDir = WINDOWS_BIN_DIR;
const std::string kWine = WINE_PATH;

// The prefix is made once for the whole run, by the test run's fixture, in
// the run's directory. Wine runs in a UTF-8 locale whatever the host's: what
// its console draws of a byte from 0x80 up depends on it. Without the
// programs every case would only wait out its bounds, so their absence ends
// the suite at once.
class WinePrefix : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* exe : {"logreport.exe", "logclear.exe"})
      ASSERT_TRUE(Exists(kBinDir + "/" + exe)) << "missing: " << kBinDir << "/" << exe;
    const char* tmp = std::getenv("TMPDIR");
    setenv("WINEPREFIX", (std::string(tmp && *tmp ? tmp : "/tmp") + "/wine").c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("LANG", "C.UTF-8", 1);
  }
};

const ::testing::Environment* const kPrefix = ::testing::AddGlobalTestEnvironment(new WinePrefix);

// Windows text mode ends each line with CR LF.
std::string Message(const std::string& count) { return ReportMessage(count, "\r\n"); }

const std::string kLog =
    "first.pcx\r\nsecond.pcx\nlone\rcr.pcx\r\na_name_of_forty_characters_exactly.pcx";
const std::string kListing =
    "first.pcx\r\nsecond.pcx\r\nlone\rcr.pcx\r\na_name_of_forty_characters_exactly.pcx";

bool WaitForFile(const std::string& path, const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFile(path) == text) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class Windows : public ::testing::Test {
 protected:
  std::unique_ptr<PtySession> Start(const std::string& exe) {
    ChildSetup setup;
    setup.dir = dir_.path();
    setup.args = {kBinDir + "/" + exe};
    setup.stdout_file = out_;
    return std::make_unique<PtySession>(kWine, setup);
  }
  // Wine's console, a process of its own, may put the terminal's mode back
  // a moment after the program has ended.
  void ExpectExit(PtySession& run) {
    ASSERT_TRUE(run.WaitForExit(30000)) << "still running";
    EXPECT_TRUE(ExitedWith(run.status(), 0)) << run.status();
    bool mode_back = false;
    for (int i = 0; i < 250 && !(mode_back = SameMode(run.Mode(), run.initial_mode())); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(mode_back) << "the terminal's mode was not put back";
  }

  TempDir dir_;
  std::string out_ = dir_ / "stdout";
};

TEST_F(Windows, ListKeysListThenWaitOnce) {
  WriteFile(dir_ / "convbatch.log", kLog);
  for (const char* key : {"d", "D"}) {
    SCOPED_TRACE(key);
    auto run = Start("logreport.exe");
    ASSERT_TRUE(WaitForFile(out_, Message("4")));
    run->Send(key);
    ASSERT_TRUE(WaitForFile(out_, Message("4") + kListing));
    run->Send("\x1B[A");
    ExpectExit(*run);
    EXPECT_EQ(ReadFile(out_), Message("4") + kListing);
  }
}

TEST_F(Windows, OtherKeysEndAtOnce) {
  WriteFile(dir_ / "convbatch.log", kLog);
  for (const char* key : {"x", "\r", "\x1B[A"}) {
    auto run = Start("logreport.exe");
    ASSERT_TRUE(WaitForFile(out_, Message("4")));
    run->Send(key);
    ExpectExit(*run);
    EXPECT_EQ(ReadFile(out_), Message("4"));
  }
}

// What Wine's console has drawn on the terminal, without the escape
// sequences it draws with: the CSI sequences go, a cursor step becomes the
// blank it stands for.
std::string Drawn(const std::string& out) {
  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out.compare(i, 2, "\x1B[") != 0) {
      text += out[i];
      continue;
    }
    std::size_t end = i + 2;
    while (end < out.size() && (out[end] < 0x40 || out[end] > 0x7E)) ++end;
    if (end < out.size() && out[end] == 'C') text += ' ';
    i = end;
  }
  return text;
}

// At the console the code page's letters pass as they are and only controls
// are shown as ^X. Wine draws the console's bytes as Latin-1, so 0x82 (é in
// code page 850) reaches the terminal as U+0082: what can be checked here is
// that it was not turned into M-^B.
TEST_F(Windows, ConsoleShowsCodePageLettersAndControlsAsCarets) {
  WriteFile(dir_ / "convbatch.log", "caf\x82.pcx\r\nesc\x1B.pcx\r\n");
  ChildSetup setup;
  setup.dir = dir_.path();
  setup.args = {kBinDir + "/logreport.exe"};
  PtySession run(kWine, setup);
  ASSERT_TRUE(run.WaitUntil([](PtySession& s) {
    return Drawn(s.Output()).find("Press 'D'") != std::string::npos;
  })) << Drawn(run.Output());
  run.Send("d");
  ASSERT_TRUE(run.WaitUntil([](PtySession& s) {
    return Drawn(s.Output()).find("esc^[.pcx") != std::string::npos;
  })) << Drawn(run.Output());
  run.Send("x");
  ExpectExit(run);
  std::string drawn = Drawn(run.Output());
  EXPECT_EQ(drawn.find("M-^B"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("caf\xC2\x82.pcx"), std::string::npos) << drawn;
}

TEST_F(Windows, CountsEveryLineAndListsTheFirst999) {
  std::string log, listing;
  for (int i = 1; i <= 1200; ++i) {
    std::string name = "image" + std::to_string(i) + ".pcx\r\n";
    log += name;
    if (i <= 999) listing += name;
  }
  WriteFile(dir_ / "convbatch.log", log);
  auto run = Start("logreport.exe");
  ASSERT_TRUE(WaitForFile(out_, Message("1200")));
  run->Send("d");
  ASSERT_TRUE(WaitForFile(out_, Message("1200") + listing));
  run->Send("x");
  ExpectExit(*run);
}

TEST_F(Windows, NoLogWritesNothingAndOneKeyEnds) {
  auto run = Start("logreport.exe");
  ASSERT_TRUE(run->WaitForKeyWait());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  run->Send("d");
  ExpectExit(*run);
  EXPECT_EQ(ReadFile(out_), "");
}

TEST_F(Windows, WithoutAConsoleItNeverWaits) {
  WriteFile(dir_ / "convbatch.log", kLog);
  ChildSetup setup;
  setup.dir = dir_.path();
  setup.args = {kBinDir + "/logreport.exe"};
  DetachedResult r = RunDetached(kWine, setup, 60000);
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(ExitedWith(r.status, 0)) << r.status;
  EXPECT_EQ(r.out, Message("4"));
}

TEST_F(Windows, ClearRemovesOnlyWhatWindowsWould) {
  struct {
    const char* label;
    void (*make)(const std::string& path);
    bool stays;
  } cases[] = {
      {"present", [](const std::string& p) { WriteFile(p, "a.pcx\r\n"); }, false},
      {"missing", [](const std::string&) {}, false},
      {"read-only",
       [](const std::string& p) {
         WriteFile(p, "a.pcx\r\n");
         chmod(p.c_str(), 0444);
       },
       true},
      {"directory", [](const std::string& p) { mkdir(p.c_str(), 0755); }, true},
      {"link to a file elsewhere",
       [](const std::string& p) {
         WriteFile(p + ".target", "a.pcx\r\n");
         (void)symlink((p + ".target").c_str(), p.c_str());
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    c.make(dir / "convbatch.log");
    ChildSetup setup;
    setup.dir = dir.path();
    setup.args = {kBinDir + "/logclear.exe", "convbatch.log"};
    DetachedResult r = RunDetached(kWine, setup, 60000);
    EXPECT_TRUE(ExitedWith(r.status, 0)) << r.status;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Exists(dir / "convbatch.log"), c.stays);
    if (Exists(dir / "convbatch.log.target")) {
      EXPECT_EQ(ReadFile(dir / "convbatch.log.target"), "a.pcx\r\n") << "the link's target";
    }
  }
}

}  // namespace
