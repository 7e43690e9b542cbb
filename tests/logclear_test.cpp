// logclear on Linux: it removes convbatch.log of the current directory as
// unlink does, writes nothing and exits with 0, whatever the log and the
// arguments.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pty_session.h"
#include "temp_dir.h"

namespace {

const std::string kProgram = LOGCLEAR_PATH;

// Root may remove anything, so the rows about permissions run as another
// user when the tests run as root, with the files owned to suit.
void OwnTo(const std::string& path, uid_t uid) {
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path.c_str(), uid, uid), 0);
  }
}

TEST(Clear, RemovesOnlyTheLogOfTheCurrentDirectory) {
  // The program runs in run/; elsewhere/ is another directory.
  const struct {
    const char* label;
    void (*set_up)(const TempDir& root);
    std::vector<std::string> args;
    bool as_nobody;
    bool log_stays;                      // run/convbatch.log
    std::vector<std::string> unchanged;  // files that keep their bytes
  } cases[] = {
      {"a log",
       [](const TempDir& r) { WriteFile(r / "run/convbatch.log", "a.pcx\r\n"); },
       {},
       false,
       false,
       {}},
      {"no log", [](const TempDir&) {}, {}, false, false, {}},
      // A user may remove a read-only file by the directory's write permission alone.
      {"a read-only log",
       [](const TempDir& r) {
         WriteFile(r / "run/convbatch.log", "a.pcx\r\n");
         ASSERT_EQ(chmod((r / "run/convbatch.log").c_str(), 0444), 0);
         OwnTo(r / "run", kNobodyUid);
         OwnTo(r / "run/convbatch.log", 0);
       },
       {},
       true,
       false,
       {}},
      {"a log in a read-only directory",
       [](const TempDir& r) {
         WriteFile(r / "run/convbatch.log", "a.pcx\r\n");
         ASSERT_EQ(chmod((r / "run").c_str(), 0555), 0);
       },
       {},
       true,
       true,
       {"run/convbatch.log"}},
      {"a directory of that name",
       [](const TempDir& r) { ASSERT_EQ(mkdir((r / "run/convbatch.log").c_str(), 0755), 0); },
       {},
       false,
       true,
       {}},
      {"a link: it goes, its target stays",
       [](const TempDir& r) {
         WriteFile(r / "elsewhere/target.log", "a.pcx\r\n");
         ASSERT_EQ(symlink((r / "elsewhere/target.log").c_str(), (r / "run/convbatch.log").c_str()),
                   0);
       },
       {},
       false,
       false,
       {"elsewhere/target.log"}},
      {"arguments naming other files",
       [](const TempDir& r) {
         WriteFile(r / "run/convbatch.log", "a.pcx\r\n");
         WriteFile(r / "run/keep.log", "a.pcx\r\n");
         WriteFile(r / "elsewhere/convbatch.log", "a.pcx\r\n");
       },
       {"keep.log", "../elsewhere/convbatch.log", "--force", "--help"},
       false,
       false,
       {"run/keep.log", "elsewhere/convbatch.log"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir root, bin;
    if (c.as_nobody && !NobodyCanReach(root.path())) {
      std::printf("row skipped: the user nobody cannot reach %s\n", root.path().c_str());
      continue;
    }
    ASSERT_EQ(mkdir((root / "run").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root / "elsewhere").c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(c.set_up(root));
    ChildSetup setup;
    setup.dir = root / "run";
    setup.args = c.args;
    setup.as_nobody = c.as_nobody;
    DetachedResult r = RunDetached(c.as_nobody ? CopyExecutable(kProgram, bin) : kProgram, setup);
    chmod((root / "run").c_str(), 0755);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(ExitedWith(r.status, 0)) << r.status;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Exists(root / "run/convbatch.log"), c.log_stays);
    for (const std::string& f : c.unchanged) EXPECT_EQ(ReadFile(root / f), "a.pcx\r\n") << f;
  }
}

}  // namespace
