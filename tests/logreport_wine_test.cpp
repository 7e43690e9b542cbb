// logreport.exe, run under Wine with its console on a pseudo-terminal.
//
// Wine's console draws its screen on the terminal with escape sequences of its
// own, so what the program writes is judged from standard output redirected to
// a file, except where the console's own showing of bytes is the point. Not
// tested here, but on Linux: Ctrl-C (Wine's console delivers it as a signal,
// not as the key 0x03), Escape (Wine reports it without a character), and
// standard input redirected while keys come from the console (Wine's console
// binds itself to the terminal only when standard input is that terminal).

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "numbered_log.h"
#include "poll_until.h"
#include "wine_support.h"

namespace {

// The prefix is made once for the whole run, by the run's fixture.
class WinePrefix : public ::testing::Environment {
 public:
  void SetUp() override { PrepareWine(RunDirectory() + "/wine"); }
};

const ::testing::Environment* const kPrefix = ::testing::AddGlobalTestEnvironment(new WinePrefix);

const std::string kLog =
    "first.pcx\r\nsecond.pcx\nlone\rcr.pcx\r\na_name_of_forty_characters_exactly.pcx";
const std::string kListing =
    "first.pcx\r\nsecond.pcx\r\nlone\rcr.pcx\r\na_name_of_forty_characters_exactly.pcx";

class WindowsReport : public ::testing::Test {
 protected:
  std::unique_ptr<PtySession> Start() { return StartUnderWine("logreport.exe", dir_.path(), out_); }

  TempDir dir_;
  std::string out_ = dir_ / "stdout";
};

TEST_F(WindowsReport, ListKeysListThenWaitOnce) {
  WriteFile(dir_ / "convbatch.log", kLog);
  for (const char* key : {"d", "D"}) {
    SCOPED_TRACE(key);
    auto run = Start();
    ASSERT_TRUE(WaitForFile(out_, WindowsMessage("4")));
    run->Send(key);
    ASSERT_TRUE(WaitForFile(out_, WindowsMessage("4") + kListing));
    run->Send("\033[A");
    ExpectWindowsExit(*run);
    EXPECT_EQ(ReadFile(out_), WindowsMessage("4") + kListing);
  }
}

TEST_F(WindowsReport, OtherKeysEndAtOnce) {
  WriteFile(dir_ / "convbatch.log", kLog);
  for (const char* key : {"x", "\r", "\033[A"}) {
    auto run = Start();
    ASSERT_TRUE(WaitForFile(out_, WindowsMessage("4")));
    run->Send(key);
    ExpectWindowsExit(*run);
    EXPECT_EQ(ReadFile(out_), WindowsMessage("4"));
  }
}

// What Wine's console has drawn on the terminal, without the escape
// sequences it draws with: the CSI sequences go, a cursor step becomes the
// blank it stands for.
std::string Drawn(const std::string& out) {
  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out.compare(i, 2, "\033[") != 0) {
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
// are shown as ^X. Wine, in the UTF-8 locale the tests give it, draws the
// console's bytes as Latin-1, so 0x82 (é in code page 850) reaches the
// terminal as U+0082: what can be checked here is that it was not turned
// into M-^B.
TEST_F(WindowsReport, ConsoleShowsCodePageLettersAndControlsAsCarets) {
  WriteFile(dir_ / "convbatch.log", "caf\x82.pcx\r\nesc\033.pcx\r\n");
  auto run = StartUnderWine("logreport.exe", dir_.path());
  ASSERT_TRUE(PollUntil(PtySession::kWaitMs, [&] {
    return Drawn(run->Output()).find("Press 'D'") != std::string::npos;
  })) << Drawn(run->Output());
  run->Send("d");
  ASSERT_TRUE(PollUntil(PtySession::kWaitMs, [&] {
    return Drawn(run->Output()).find("esc^[.pcx") != std::string::npos;
  })) << Drawn(run->Output());
  run->Send("x");
  ExpectWindowsExit(*run);
  std::string drawn = Drawn(run->Output());
  EXPECT_EQ(drawn.find("M-^B"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("caf\xC2\x82.pcx"), std::string::npos) << drawn;
}

// A key's release ends no wait, and the input mode at the end is the one
// the console had before.
TEST_F(WindowsReport, ReleasesEndNoWaitAndTheModeComesBack) {
  WriteFile(dir_ / "convbatch.log", kLog);
  auto run = StartInConsole(dir_.path(), "state", "stdout", "logreport.exe");
  ASSERT_TRUE(WaitForFile(out_, WindowsMessage("4")));
  run->Send("d");
  ASSERT_TRUE(WaitForFile(out_, WindowsMessage("4") + kListing));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(Exists(dir_ / "state")) << "the release of d ended the second wait";
  run->Send("x");
  ExpectWindowsExit(*run);
  const std::string state = dir_ / "state";
  ASSERT_TRUE(Exists(state));
  EXPECT_EQ(ConsoleState(state, "status"), "0");
  EXPECT_NE(ConsoleState(state, "before"), "none");
  EXPECT_EQ(ConsoleState(state, "after"), ConsoleState(state, "before"));
}

// Wine's terminal console raises Ctrl-C as a control event even in mode 0
// (a Windows console would give the key 0x03): the program's handler puts
// the mode back and ends it with status 0, as it does for Ctrl-Break and a
// closed window.
TEST_F(WindowsReport, AControlEventEndsItWithTheModeBack) {
  WriteFile(dir_ / "convbatch.log", kLog);
  auto run = StartInConsole(dir_.path(), "state", "stdout", "logreport.exe");
  ASSERT_TRUE(WaitForFile(out_, WindowsMessage("4")));
  run->Send("\x03");
  ExpectWindowsExit(*run);
  const std::string state = dir_ / "state";
  ASSERT_TRUE(Exists(state));
  EXPECT_EQ(ConsoleState(state, "status"), "0");
  EXPECT_EQ(ConsoleState(state, "after"), ConsoleState(state, "before"));
  EXPECT_EQ(ReadFile(out_), WindowsMessage("4"));
}

TEST_F(WindowsReport, CountsEveryLineAndListsTheFirst999) {
  std::string listing;
  WriteFile(dir_ / "convbatch.log", NumberedLog(1200, &listing, "\r\n", "\r\n"));
  auto run = Start();
  ASSERT_TRUE(WaitForFile(out_, WindowsMessage("1200")));
  run->Send("d");
  ASSERT_TRUE(WaitForFile(out_, WindowsMessage("1200") + listing));
  run->Send("x");
  ExpectWindowsExit(*run);
}

TEST_F(WindowsReport, NoLogWritesNothingAndOneKeyEnds) {
  auto run = Start();
  ASSERT_TRUE(run->WaitForKeyWait());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  run->Send("d");
  ExpectWindowsExit(*run);
  EXPECT_EQ(ReadFile(out_), "");
}

// The log is opened sharing read and write, so a writer that shares them
// too (the batch, still appending) leaves it readable; one that shares
// nothing makes it no log.
TEST_F(WindowsReport, ALogHeldOpenByAnotherProgram) {
  const struct {
    const char* share;
    std::string written;
  } cases[] = {
      {"rw", WindowsMessage("2")},
      {"rwd", WindowsMessage("2")},
      {"-", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("held sharing ") + c.share);
    TempDir dir;
    WriteFile(dir / "convbatch.log", "a.pcx\r\nb.pcx\r\n");
    HeldOpen holder(dir, "convbatch.log", c.share);
    ASSERT_TRUE(holder.held()) << "the helper did not hold the log";
    DetachedResult r = RunUnderWineDetached("logreport.exe", dir.path());
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(ExitedWith(r.status, 0)) << r.status;
    EXPECT_EQ(r.out, c.written);
  }
}

TEST_F(WindowsReport, WithoutAConsoleItNeverWaits) {
  WriteFile(dir_ / "convbatch.log", kLog);
  DetachedResult r = RunUnderWineDetached("logreport.exe", dir_.path());
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(ExitedWith(r.status, 0)) << r.status;
  EXPECT_EQ(r.out, WindowsMessage("4"));
}

// A log above one read's size that the batch appends to after the first
// read is read to its size at opening, by the program's own reading.
TEST_F(WindowsReport, ALogThatGrowsWhileReadIsReadToItsSizeAtOpening) {
  DetachedResult r = RunUnderWineDetached("tests/win32/log_file_grow.exe", dir_.path());
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(ExitedWith(r.status, 0)) << r.status << ": " << r.out << r.err;
}

// Wine gives a program the Windows that its prefix names for the program's
// file name: copies of both programs, given Windows XP so, show a log of
// three names with its message and delete it. (Wine at XP still
// has Vista's calls, so logclear.exe takes its Vista way there; the XP way
// has rows of its own.)
TEST(WindowsXp, BothProgramsRunWhereWindowsSaysXp) {
  TempDir dir;
  const std::string programs[] = {"logreport.exe", "logclear.exe",
                                  "tests/win32/windows_version.exe"};
  for (const std::string& program : programs) {
    std::string name = "xp_" + program.substr(program.rfind('/') + 1);
    WriteFile(dir / name, ReadFile(std::string(kBinDir).append("/").append(program)));
    ChildSetup reg;
    reg.dir = dir.path();
    reg.args = {"reg",   "add", "HKCU\\Software\\Wine\\AppDefaults\\" + name, "/v", "Version", "/d",
                "winxp", "/f"};
    DetachedResult r = RunDetached(kWine, reg, 60000);
    ASSERT_TRUE(ExitedWith(r.status, 0)) << r.status << ": " << r.err;
  }
  ChildSetup version;
  version.dir = dir.path();
  version.args = {dir / "xp_windows_version.exe"};
  DetachedResult r = RunDetached(kWine, version, 60000);
  ASSERT_EQ(r.out, "5.1\r\n") << "the prefix does not give the copies Windows XP";

  WriteFile(dir / "convbatch.log", "a.pcx\r\nb.pcx\r\nc.pcx\r\n");
  ChildSetup report;
  report.dir = dir.path();
  report.args = {dir / "xp_logreport.exe"};
  report.stdout_file = dir / "stdout";
  PtySession run(kWine, report);
  ASSERT_TRUE(WaitForFile(dir / "stdout", WindowsMessage("3")));
  run.Send("x");
  ExpectWindowsExit(run);
  EXPECT_EQ(ReadFile(dir / "stdout"), WindowsMessage("3"));

  ChildSetup clear;
  clear.dir = dir.path();
  clear.args = {dir / "xp_logclear.exe"};
  r = RunDetached(kWine, clear, 60000);
  EXPECT_TRUE(ExitedWith(r.status, 0)) << r.status;
  EXPECT_FALSE(Exists(dir / "convbatch.log"));
}

}  // namespace
