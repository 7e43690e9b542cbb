// logreport's log, read at a pseudo-terminal: what counts as a log, leases,
// holes, logs that change, grow or are huge while read, and the races
// around the look before the open.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "log_places.h"
#include "numbered_log.h"
#include "pty_session.h"
#include "report_fixture.h"
#include "report_message.h"
#include "temp_dir.h"

namespace {

class ReportLog : public Report {};

// A file that starts with `head`, is a hole up to `tail_at` and ends with
// `tail` there.
void WriteSparse(const std::string& path, const std::string& head, off_t tail_at,
                 const std::string& tail = "") {
  WriteFile(path, head);
  ASSERT_EQ(truncate(path.c_str(), tail_at), 0);
  if (tail.empty()) return;
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(pwrite(fd, tail.data(), tail.size(), tail_at), static_cast<ssize_t>(tail.size()));
  close(fd);
}

// Whatever surrounds a run, it ends cleanly: the log's places; keys come
// from the terminal, never from standard input; and failures to write
// change nothing: the program still waits for both keys, and nothing meant
// for standard output lands on the terminal.
TEST_F(ReportLog, WhatSurroundsARun) {
  std::vector<Surroundings> cases = LogPlaces();
  const Surroundings io[] = {
      {"standard input from a file",
       [](ChildSetup& s, const TempDir& d) {
         WriteFile(d / "convbatch.log", kLog);
         WriteFile(d / "keys", "dddd\n");
         s.stdin_file = d / "keys";
       },
       "x", ReportMessage("3")},
      {"standard input closed",
       [](ChildSetup& s, const TempDir& d) {
         WriteFile(d / "convbatch.log", kLog);
         s.close_stdin = true;
       },
       "x", ReportMessage("3")},
      {"standard output closed",
       [](ChildSetup& s, const TempDir& d) {
         WriteFile(d / "convbatch.log", NumberedLog(999));
         s.close_stdout = true;
       },
       "dx", ""},
      {"standard output a full device",
       [](ChildSetup& s, const TempDir& d) {
         WriteFile(d / "convbatch.log", NumberedLog(999));
         s.stdout_file = "/dev/full";
       },
       "dx", ""},
      {"standard output a closed pipe",
       [](ChildSetup& s, const TempDir& d) {
         WriteFile(d / "convbatch.log", NumberedLog(999));
         s.stdout_to_closed_pipe = true;
       },
       "dx", ""},
      {"standard output past the file size limit",
       [](ChildSetup& s, const TempDir& d) {
         WriteFile(d / "convbatch.log", NumberedLog(999));
         s.stdout_file = d / "out";
         s.file_size_limit = 4096;
       },
       "dx", ""},
      // With few descriptors to spare the log is read and the terminal's
      // entry loaded: wy50's F1 after d is one key.
      {"few descriptors to spare",
       [](ChildSetup& s, const TempDir& d) {
         WriteFile(d / "convbatch.log", kLog);
         s.open_files_limit = 5;
         s.term = "wy50";
       },
       "d\x01@\r", ReportMessage("3") + kListing,
       [] {
         return kAddressSanitizer ? "the sanitizer's runtime needs descriptors of its own"
                                  : nullptr;
       }},
      // The first descriptor free is 0, and still the log is the log and the
      // terminal the terminal.
      {"standard input closed where /dev/null cannot be opened",
       [](ChildSetup& s, const TempDir& d) {
         WriteFile(d / "convbatch.log", kLog);
         s.close_stdin = true;
         s.no_dev_null = true;
       },
       "dx", ReportMessage("3") + kListing,
       [] { return geteuid() != 0 ? "needs root for a mount namespace of its own" : nullptr; }},
      // The same with a log of many reads: every name counts.
      {"standard input closed where /dev/null cannot be opened, 20,000 names",
       [](ChildSetup& s, const TempDir& d) {
         WriteFile(d / "convbatch.log", NumberedLog(20000));
         s.close_stdin = true;
         s.no_dev_null = true;
       },
       "x", ReportMessage("20000"),
       [] { return geteuid() != 0 ? "needs root for a mount namespace of its own" : nullptr; }},
  };
  cases.insert(cases.end(), std::begin(io), std::end(io));
  RunEach(cases, false);
}

// Without /proc the log is opened by its name, looked at first and checked
// after: still only a regular file is a log, nothing blocks, and standard
// input is never taken for the log.
TEST_F(ReportLog, WithoutProc) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace of its own";
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's runtime needs /proc";
  if (!CanMakeEmptyProc())
    GTEST_SKIP() << "no mount namespace with an empty /proc can be made here";
  std::vector<Surroundings> cases = LogPlaces();
  // A log of many reads while errno holds the failed open of /dev/null's
  // ENXIO: where data is sought, every name still counts.
  cases.push_back({"standard input closed where /dev/null cannot be opened, 20,000 names",
                   [](ChildSetup& s, const TempDir& d) {
                     WriteFile(d / "convbatch.log", NumberedLog(20000));
                     s.close_stdin = true;
                     s.no_dev_null = true;
                   },
                   "x", ReportMessage("20000")});
  RunEach(cases, true);
}

// A holder that takes the lease again at once after every break. With /proc
// the open waits for the break, and a waiting open is one that no write
// lease can be taken over, so the log is read. Without /proc each try fails
// and breaks the lease anew: the log is given up after the bounded wait, as
// no log, and the key is still read. The preloaded pause ends once the
// holder has the lease again, so every try meets it.
void RunUnderARetakenLease(const ChildSetup& setup, const std::string& log,
                           const std::string& retaken, std::string* shown) {
  HoldUnderWriteLease(log, 0, retaken);
  if (!lease_not_taken.empty()) return;
  PtySession run(kProgram, setup);
  // Without /proc, 4,600 tries, each a round trip to the holder.
  ASSERT_TRUE(run.WaitForKeyWait(0, 20000)) << "no key wait; status " << run.status();
  run.Send(setup.empty_proc ? "d" : "dx");
  ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
  *shown = run.Output();
}

TEST_F(ReportLog, ALeaseTakenAgainAtEveryBreak) {
  bool without_proc = geteuid() == 0 && !kAddressSanitizer && CanMakeEmptyProc();
  for (bool with_proc : {true, false}) {
    SCOPED_TRACE(with_proc ? "with /proc" : "without /proc");
    if (!with_proc && !without_proc) {
      std::printf("row skipped: without /proc: needs root, no sanitizer, a mount namespace\n");
      continue;
    }
    std::string retaken = dir_ / (with_proc ? "retaken" : "retaken_without_proc");
    ASSERT_EQ(mkfifo(retaken.c_str(), 0600), 0);
    std::remove(Log().c_str());
    WriteLog(kLog);
    ChildSetup setup = Setup();
    setup.empty_proc = !with_proc;
    if (!with_proc) {
      setup.env = {std::string("LD_PRELOAD=") + IO_FAULTS_PATH, "CONVLOG_LEASE_RETAKEN=" + retaken};
    }
    std::string shown = "(not run)";
    RunUnderARetakenLease(setup, Log(), retaken, &shown);
    EndLeaseHolder();
    if (!lease_not_taken.empty()) GTEST_SKIP() << lease_not_taken;
    if (HasFatalFailure()) return;
    EXPECT_EQ(shown, with_proc ? ReportMessage("3") + kListing : "");
  }
}

// `count` names of 16 bytes each with its CR LF, so that 4,096 fill a read
// of the log and a block of the file.
std::string SixteenByteNames(int count) {
  std::string names;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "img_%06d.pcx\r\n", i);
    names += name;
  }
  return names;
}

// Faults and races of the disk while the log is read (a failing disk, NFS,
// FUSE), made by a preloaded library: a read error ends the load with what
// was read, with no retry, crash or hang; an interrupted read is tried
// again; a log cut short, grown or made a hole meanwhile counts what it held
// when opened. 16-byte lines: 4,096 fill the first read. Skipped under the
// sanitizer, whose runtime must be loaded before any other library.
TEST_F(ReportLog, AReadErrorEndsTheLoadWithWhatWasRead) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's runtime must be loaded first";
  const std::string log = SixteenByteNames(8192);
  const struct {
    const char* label;
    std::vector<std::string> env;
    const char* names;
  } cases[] = {
      {"EIO from the second read", {"CONVLOG_EIO_FROM=65536"}, "4096"},
      {"EIO from the start", {"CONVLOG_EIO_FROM=0"}, "0"},
      {"one EINTR, tried again", {"CONVLOG_EINTR_AT=65536"}, "8192"},
      {"one EINTR, then the log cut short",
       {"CONVLOG_EINTR_AT=65536", "CONVLOG_CUT_TO=65536"},
       "4096"},
      {"cut short after the first read",
       {"CONVLOG_RACE=cut@pread", "CONVLOG_RACE_AT=65536"},
       "4096"},
      {"names appended after the first read", {"CONVLOG_RACE=grow@pread"}, "8192"},
      {"names appended after the opening, before the first read",
       {"CONVLOG_RACE=grow@read"},
       "8192"},
      // The hole is text without a line break: one more name.
      {"a hole punched after the first read",
       {"CONVLOG_RACE=punch@pread", "CONVLOG_RACE_AT=65536"},
       "4097"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteLog(log);
    ChildSetup setup = Setup();
    setup.env = c.env;
    setup.env.push_back(std::string("LD_PRELOAD=") + IO_FAULTS_PATH);
    PtySession run(kProgram, setup);
    ASSERT_TRUE(run.WaitForKeyWait()) << "no key wait";
    EXPECT_LT(run.CpuSecondsSoFar(), 0.5);
    run.Send("x");
    ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
    EXPECT_EQ(run.Output(), ReportMessage(c.names));
  }
}

// A log that changes while its holes are sought: 8,192 names, a hole of
// 64 KiB, 4,096 names more. Made a hole from the hole on once the first
// data was found, the rest is one hole, text without a line break: 8,193,
// not 8,192 as if the log ended there. Cut to one byte short of the hole's
// end once the hole was found, it is read rather than skipped, up to where
// the log now ends: 8,193 again.
TEST_F(ReportLog, ALogChangedWhileItsHolesAreSought) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's runtime must be loaded first";
  // 16-byte lines, so that the names end where a block of the file ends and
  // no zeros of that block come before the hole.
  const std::string head = SixteenByteNames(8192);
  const off_t hole_at = static_cast<off_t>(head.size());
  const off_t tail_at = hole_at + 65536;
  const struct {
    const char* label;
    std::vector<std::string> env;
    const char* names;
  } cases[] = {
      // The hole's zeros begin the first name after it.
      {"as it is", {}, "12288"},
      {"the rest made a hole once the first data was found",
       {"CONVLOG_RACE=punch@seek", "CONVLOG_RACE_AT=" + std::to_string(hole_at)},
       "8193"},
      {"cut to one byte short of the hole's end once it was found",
       {"CONVLOG_RACE=cut@seek2", "CONVLOG_RACE_AT=" + std::to_string(tail_at - 1)},
       "8193"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::remove(Log().c_str());
    WriteSparse(Log(), head, tail_at, SixteenByteNames(4096));
    ChildSetup setup = Setup();
    setup.env = c.env;
    setup.env.push_back(std::string("LD_PRELOAD=") + IO_FAULTS_PATH);
    std::string shown;
    ASSERT_NO_FATAL_FAILURE(PressAndFinish(setup, "x", &shown));
    EXPECT_EQ(shown, ReportMessage(c.names));
  }
}

// Without /proc the log is looked at, then opened by its name: a FIFO or a
// link to the terminal put in its place between the two is no log, and
// opening it waits for nothing.
TEST_F(ReportLog, WithoutProcWhatTakesTheLogsPlaceAfterTheLook) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace of its own";
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's runtime needs /proc";
  if (!CanMakeEmptyProc())
    GTEST_SKIP() << "no mount namespace with an empty /proc can be made here";
  for (const char* race : {"fifo@stat", "tty@stat"}) {
    SCOPED_TRACE(race);
    std::remove(Log().c_str());
    WriteLog(kLog);
    ChildSetup setup = Setup();
    setup.empty_proc = true;
    setup.env = {std::string("LD_PRELOAD=") + IO_FAULTS_PATH, std::string("CONVLOG_RACE=") + race};
    std::string shown;
    ASSERT_NO_FATAL_FAILURE(PressAndFinish(setup, "d", &shown));
    EXPECT_EQ(shown, "");
  }
  // A free terminal in the log's place, for a program with no controlling
  // terminal and none on its descriptors: opened, if at all, without being
  // taken as its controlling terminal, so no key is waited for.
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::remove(Log().c_str());
  WriteLog(kLog);
  ChildSetup setup = Setup();
  setup.empty_proc = true;
  setup.env = {std::string("LD_PRELOAD=") + IO_FAULTS_PATH, "CONVLOG_RACE=pty@stat",
               std::string("CONVLOG_PTY=") + ptsname(master)};
  DetachedResult r = RunDetached(kProgram, setup, 5000);
  close(master);
  EXPECT_FALSE(r.timed_out) << "took the terminal in the log's place as its own";
  EXPECT_TRUE(ExitedWith(r.status, 0)) << r.status;
  EXPECT_EQ(r.out, "");
}

// What takes the log's place between the look and the open is never read
// as the log. With /proc the file that was looked at is opened through its
// descriptor: a FIFO swapped in is never opened (its blocked writer stays
// blocked), and a log removed meanwhile is still the log, never standard
// input. Without /proc the name is opened again, without blocking: a FIFO
// there is opened and closed at once, never read (its writer is released),
// and a log removed meanwhile is no log.
TEST_F(ReportLog, WhatTakesTheLogsPlaceAfterTheLook) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's runtime must be loaded first";
  const struct {
    const char* label;
    const char* race;
    std::string shown;
    bool with_proc;
    bool fifo_seen = false;  // the FIFO in place when the open looks again: never opened
  } cases[] = {
      {"a FIFO after the look", "fifo@look", ReportMessage("3"), true},
      {"the log removed after the look", "unlink@look", ReportMessage("3"), true},
      {"without /proc, a FIFO after the look", "fifo@stat", "", false},
      {"without /proc, the log removed after the look", "unlink@stat", "", false},
      // Swapped in after the first look, the FIFO is what the open's own look
      // sees: no regular file, so nothing is opened and the writer stays blocked.
      {"without /proc, a FIFO after the first look", "fifo@look", "", false, true},
      {"without /proc, the log removed after the first look", "unlink@look", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (!c.with_proc && (geteuid() != 0 || !CanMakeEmptyProc())) {
      std::printf("row skipped: %s: no mount namespace with an empty /proc here\n", c.label);
      continue;
    }
    TempDir dir;
    WriteFile(dir / "convbatch.log", kLog);
    WriteFile(dir / "other.txt", "other.pcx\r\n");
    const std::string fifo = dir / "convbatch.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    pid_t writer = StartInChild([&] {
      alarm(30);
      int fd = open(fifo.c_str(), O_WRONLY);
      return fd >= 0 && write(fd, "x", 1) == 1 ? 0 : 1;
    });
    ChildSetup setup;
    setup.dir = dir.path();
    setup.stdin_file = dir / "other.txt";
    setup.empty_proc = !c.with_proc;
    setup.env = {std::string("LD_PRELOAD=") + IO_FAULTS_PATH,
                 std::string("CONVLOG_RACE=") + c.race};
    std::string shown;
    PressAndFinish(setup, "x", &shown);
    // A writer to be released is given 5 s; one that must stay blocked, 0.3 s.
    bool fifo_race = std::string(c.race).rfind("fifo", 0) == 0;
    bool to_release = fifo_race && !c.with_proc && !c.fifo_seen;
    bool released = WaitUntilChildEnded(writer, to_release ? 5000 : 300);
    EndChildGroup(writer);
    if (HasFatalFailure()) return;
    EXPECT_EQ(shown, c.shown);
    if (fifo_race) {
      EXPECT_EQ(released, to_release) << "the FIFO's writer";
    }
  }
}

TEST_F(ReportLog, UnreadableLogIsNoLogForAnotherUser) {
  TempDir bin;
  if (!NobodyCanReach(dir_.path()) || !NobodyCanReach(bin.path())) {
    GTEST_SKIP() << "the user nobody cannot reach " << dir_.path()
                 << " (TMPDIR lies inside a directory only root may enter)";
  }
  WriteFile(Log(), "a.pcx\r\n");
  ASSERT_EQ(chmod(Log().c_str(), 0), 0);
  const std::string program = CopyExecutable(kProgram, bin);
  // Without /proc the open by name is refused at once, never retried as
  // though a lease held it.
  bool without_proc = !kAddressSanitizer && CanMakeEmptyProc();
  for (bool with_proc : {true, false}) {
    SCOPED_TRACE(with_proc ? "with /proc" : "without /proc");
    if (!with_proc && !without_proc) continue;
    ChildSetup setup = Setup();
    setup.as_nobody = true;
    setup.empty_proc = !with_proc;
    PtySession run(program, setup);
    ASSERT_TRUE(run.WaitForKeyWait());
    run.Send("d");
    ASSERT_TRUE(run.WaitForExit());
    EXPECT_TRUE(ExitedWith(run.status(), 0));
    EXPECT_EQ(run.Output(), "");
    EXPECT_TRUE(SameMode(run.Mode(), run.initial_mode()));
  }
}

// The writer adds no line break, so whatever size the log had when opened,
// it holds 1,000 names and one unfinished; it stops at a bound of its own.
TEST_F(ReportLog, LogThatKeepsGrowingIsReadToItsSizeAtOpening) {
  // Within the first read, and past it.
  for (int lines : {1000, 10000}) {
    SCOPED_TRACE(lines);
    std::string start;
    for (int i = 0; i < lines; ++i) start += "image.pcx\r\n";
    std::remove(Log().c_str());
    WriteFile(Log(), start + "unfinished");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      int fd = open(Log().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      const std::string chunk(std::size_t{64} * 1024, 'x');
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      for (std::size_t written = 0; fd >= 0 && !stop && written < (std::size_t{32} << 20) &&
                                    std::chrono::steady_clock::now() < deadline;
           written += chunk.size()) {
        if (write(fd, chunk.data(), chunk.size()) < 0) break;
      }
      if (fd >= 0) close(fd);
    });
    std::string shown;
    PressAndFinish(Setup(), "x", &shown);
    stop = true;
    writer.join();
    if (HasFatalFailure()) return;
    EXPECT_EQ(shown, ReportMessage(std::to_string(lines + 1)));
  }
}

// Names first, then tens of megabytes of one unbroken line, cut back to a
// few bytes of it at some moment of the read: before, during or after, the
// count is the same, and nothing past the cut is made a name.
TEST_F(ReportLog, LogTruncatedWhileReadEndsTheCount) {
  const std::string head = "a.pcx\r\nb.pcx\r\n";
  for (int delay_ms : {0, 2, 10, 50}) {
    SCOPED_TRACE(delay_ms);
    WriteFile(Log(), head + std::string(std::size_t{40} << 20, 'x'));
    std::thread cutter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      truncate(Log().c_str(), static_cast<off_t>(head.size() + 10));
    });
    std::string shown;
    PressAndFinish(Setup(), "x", &shown);
    cutter.join();
    if (HasFatalFailure()) return;
    EXPECT_EQ(shown, ReportMessage("3"));
  }
}

// Holes cost nothing to count, however large or many: a terabyte inside
// the table's reach and past it, and twenty thousand small ones.
TEST_F(ReportLog, HolesCostNothing) {
  const off_t tebibyte = off_t{1} << 40;
  std::string past_table;
  for (int i = 0; i < 1200; ++i) past_table += "image.pcx\r\n";
  const struct {
    const char* label;
    std::string head;
    const char* names;
  } cases[] = {
      {"a terabyte hole after the first name", "a.pcx\r\n", "2"},
      {"a terabyte hole after 1,200 names", past_table, "1201"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::remove(Log().c_str());
    WriteFile(Log(), c.head);
    if (truncate(Log().c_str(), tebibyte) != 0)
      GTEST_SKIP() << "no sparse file of a terabyte here: " << std::strerror(errno);
    int fd = open(Log().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "z.pcx\r\n", 7), 7);
    close(fd);
    PtySession run(kProgram, Setup());
    ASSERT_TRUE(run.WaitForKeyWait(ReportMessage(c.names).size()));
    run.Send("x");
    ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
    EXPECT_EQ(run.Output(), ReportMessage(c.names));
    EXPECT_LT(run.cpu_seconds(), 2.0) << "the hole was read";
  }
  {
    SCOPED_TRACE("20,000 holes");
    std::remove(Log().c_str());
    int fd = open(Log().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    constexpr int kHoles = 20000;
    for (off_t i = 0; i <= kHoles; ++i) ASSERT_EQ(pwrite(fd, "x.pcx\r\n", 7, i * 8192), 7);
    close(fd);
    PtySession run(kProgram, Setup());
    ASSERT_TRUE(run.WaitForKeyWait(ReportMessage("20001").size()));
    run.Send("x");
    ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
    EXPECT_EQ(run.Output(), ReportMessage("20001"));
    EXPECT_LT(run.cpu_seconds(), 2.0);
  }
  if (kAddressSanitizer) return;  // its runtime must be loaded before the tally's
  {
    // Small holes between blocks of names are skipped too, once the table
    // is full, not read with the names: what is read is the names and a
    // byte at each hole's end.
    SCOPED_TRACE("100 holes of 60 KiB, each before a block of names");
    std::remove(Log().c_str());
    const std::string head = SixteenByteNames(4096);
    WriteFile(Log(), head);
    int fd = open(Log().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string block = SixteenByteNames(256);
    constexpr off_t kHole = off_t{60} * 1024;
    constexpr int kBlocks = 100;
    const off_t period = kHole + static_cast<off_t>(block.size());
    const auto start = static_cast<off_t>(head.size());
    for (off_t i = 0; i < kBlocks; ++i) {
      ASSERT_EQ(pwrite(fd, block.data(), block.size(), start + i * period + kHole),
                static_cast<ssize_t>(block.size()));
    }
    bool sparse = lseek(fd, start, SEEK_DATA) == start + kHole;
    close(fd);
    if (!sparse) GTEST_SKIP() << "holes cannot be found in " << dir_.path();
    const std::string tally = dir_ / "tally";
    ChildSetup setup = Setup();
    setup.env = {std::string("LD_PRELOAD=") + IO_FAULTS_PATH, "CONVLOG_READ_TALLY=" + tally};
    std::string shown;
    ASSERT_NO_FATAL_FAILURE(PressAndFinish(setup, "x", &shown));
    EXPECT_EQ(shown, ReportMessage(std::to_string(4096 + 256 * kBlocks)));
    const std::uint64_t names = head.size() + kBlocks * block.size();
    const std::uint64_t read = std::strtoull(ReadFile(tally).c_str(), nullptr, 10);
    EXPECT_GE(read, names);
    EXPECT_LT(read, names + static_cast<std::uint64_t>(kHole)) << "a hole was read";
  }
}

// Gigabytes of holes with names on both sides: what follows a hole counts,
// a Ctrl-Z after it still ends the log, and zeros from the very start fill
// the table before anything is skipped.
TEST_F(ReportLog, SeveralGigabyteLog) {
  const off_t far = off_t{3} << 30;
  const struct {
    const char* label;
    std::string head, tail;
    const char* names;
  } cases[] = {
      {"hole at the end", "a.pcx\r\nb.pcx\r\n", "", "3"},
      {"names after the hole", "a.pcx\r\nb.pcx\r\n", "c.pcx\r\nd.pcx\r\n", "4"},
      {"Ctrl-Z after the hole", "a.pcx\r\nb.pcx\r\n", "\032c.pcx\r\nd.pcx\r\n", "3"},
      {"Ctrl-Z before the hole", "a.pcx\r\nb.pcx\r\n\x1A", "c.pcx\r\n", "2"},
      {"hole from the start", "", "c.pcx\r\nd.pcx\r\n", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::remove(Log().c_str());
    WriteSparse(Log(), c.head, c.tail.empty() ? far : far - 1, c.tail);
    std::string shown;
    ASSERT_NO_FATAL_FAILURE(PressAndFinish(Setup(), "x", &shown));
    EXPECT_EQ(shown, ReportMessage(c.names));
  }
}

// A FIFO named as the log is not a log: it is never opened, so a writer
// waiting for a reader waits on.
TEST_F(ReportLog, FifoIsNeverOpened) {
  ASSERT_EQ(mkfifo(Log().c_str(), 0644), 0);
  const std::string log = Log();
  pid_t writer = StartInChild([&] {
    alarm(30);
    return open(log.c_str(), O_WRONLY) >= 0 ? 0 : 1;
  });
  PtySession run(kProgram, Setup());
  bool waited = run.WaitForKeyWait();
  run.Send("x");
  bool ended = run.WaitForExit();
  bool writer_blocked = !ChildEnded(writer);
  EndChildGroup(writer);
  ASSERT_TRUE(waited);
  ASSERT_TRUE(ended);
  EXPECT_EQ(run.Output(), "");
  EXPECT_TRUE(writer_blocked) << "the FIFO was opened";
}

}  // namespace
