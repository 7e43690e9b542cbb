#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pty_session.h"
#include "temp_dir.h"

namespace {

const std::string kProgram = LOGCLEAR_PATH;

DetachedResult Clear(const TempDir& dir, std::vector<std::string> args = {}) {
  ChildSetup setup;
  setup.dir = dir.path();
  setup.args = std::move(args);
  DetachedResult r = RunDetached(kProgram, setup);
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(ExitedWith(r.status, 0)) << r.status;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  return r;
}

TEST(Clear, RemovesTheLog) {
  TempDir dir;
  WriteFile(dir / "convbatch.log", "a.pcx\r\n");
  Clear(dir);
  EXPECT_FALSE(Exists(dir / "convbatch.log"));
}

TEST(Clear, NoLogIsNoFailure) {
  TempDir dir;
  Clear(dir);
  EXPECT_FALSE(Exists(dir / "convbatch.log"));
}

// Root may remove anything, so as root the run is made as another user, who
// may remove the file by the directory's write permission alone.
TEST(Clear, ReadOnlyLogIsRemoved) {
  TempDir dir, bin;
  WriteFile(dir / "convbatch.log", "a.pcx\r\n");
  ASSERT_EQ(chmod((dir / "convbatch.log").c_str(), 0444), 0);
  ChildSetup setup;
  setup.dir = dir.path();
  setup.as_nobody = true;
  if (geteuid() == 0) {
    ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown((dir / "convbatch.log").c_str(), 0, 0), 0);
  }
  DetachedResult r = RunDetached(CopyExecutable(kProgram, bin), setup);
  EXPECT_TRUE(ExitedWith(r.status, 0)) << r.status;
  EXPECT_FALSE(Exists(dir / "convbatch.log"));
}

TEST(Clear, DirectoryOfThatNameStays) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "convbatch.log").c_str(), 0755), 0);
  Clear(dir);
  EXPECT_TRUE(Exists(dir / "convbatch.log"));
}

TEST(Clear, LinkGoesItsTargetStays) {
  TempDir dir, elsewhere;
  WriteFile(elsewhere / "target.log", "a.pcx\r\n");
  ASSERT_EQ(symlink((elsewhere / "target.log").c_str(), (dir / "convbatch.log").c_str()), 0);
  Clear(dir);
  EXPECT_FALSE(Exists(dir / "convbatch.log"));
  EXPECT_EQ(ReadFile(elsewhere / "target.log"), "a.pcx\r\n");
}

TEST(Clear, OnlyTheCurrentDirectoryCountsWhateverTheArguments) {
  TempDir dir, other;
  WriteFile(dir / "convbatch.log", "a.pcx\r\n");
  WriteFile(dir / "keep.log", "b.pcx\r\n");
  WriteFile(other / "convbatch.log", "c.pcx\r\n");
  Clear(dir, {"keep.log", other / "convbatch.log", "--force"});
  EXPECT_FALSE(Exists(dir / "convbatch.log"));
  EXPECT_TRUE(Exists(dir / "keep.log"));
  EXPECT_TRUE(Exists(other / "convbatch.log"));
}

}  // namespace
