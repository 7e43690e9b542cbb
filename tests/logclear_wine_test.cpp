// logclear.exe under Wine: it removes only what DeleteFileA would, both
// through the checked handle of Vista and later and, as on XP, by name.
//
// Wine follows a Linux link named convbatch.log even through a handle opened
// on the link itself, and deleting through that handle would delete the
// link's target: logclear.exe must leave both. XP makes no links to files,
// so its way has no link rows.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "wine_support.h"

namespace {

TEST(WindowsClear, RemovesOnlyWhatWindowsWould) {
  const struct {
    const char* label;
    void (*make)(const std::string& path);
    const char* held_sharing;  // held open by another program, sharing this
    bool stays;
    bool link = false;  // a row for the checked handle alone
  } cases[] = {
      {"present", [](const std::string& p) { WriteFile(p, "a.pcx\r\n"); }, nullptr, false},
      {"missing", [](const std::string&) {}, nullptr, false},
      {"read-only",
       [](const std::string& p) {
         WriteFile(p, "a.pcx\r\n");
         chmod(p.c_str(), 0444);
       },
       nullptr, true},
      {"directory", [](const std::string& p) { mkdir(p.c_str(), 0755); }, nullptr, true},
      {"link to a file elsewhere",
       [](const std::string& p) {
         WriteFile(p + ".target", "a.pcx\r\n");
         (void)symlink((p + ".target").c_str(), p.c_str());
       },
       nullptr, true, true},
      {"held open without delete sharing", [](const std::string& p) { WriteFile(p, "a.pcx\r\n"); },
       "rw", true},
      // Gone once the holder closes it, as Windows deletes a file then.
      {"held open sharing delete", [](const std::string& p) { WriteFile(p, "a.pcx\r\n"); }, "rwd",
       false},
  };
  // logclear.exe itself, which finds Vista's calls under Wine, and its
  // removal as on a Windows without them.
  for (const char* removal : {"logclear.exe", "tests/win32/remove_as_xp.exe"}) {
    for (const auto& c : cases) {
      if (c.link && std::string(removal) != "logclear.exe") continue;
      SCOPED_TRACE(std::string(removal) + ": " + c.label);
      TempDir dir;
      c.make(dir / "convbatch.log");
      WriteFile(dir / "other.pcx", "image\r\n");
      DetachedResult r;
      {
        std::unique_ptr<HeldOpen> holder;
        if (c.held_sharing) {
          holder = std::make_unique<HeldOpen>(dir, "convbatch.log", c.held_sharing);
          ASSERT_TRUE(holder->held()) << "the helper did not hold the log";
        }
        r = RunUnderWineDetached(removal, dir.path(), {"convbatch.log"});
      }
      EXPECT_TRUE(ExitedWith(r.status, 0)) << r.status;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(Exists(dir / "convbatch.log"), c.stays);
      EXPECT_EQ(ReadFile(dir / "other.pcx"), "image\r\n") << "a neighbour of the log";
      if (Exists(dir / "convbatch.log.target")) {
        EXPECT_EQ(ReadFile(dir / "convbatch.log.target"), "a.pcx\r\n") << "the link's target";
      }
    }
  }
}

}  // namespace
