#include "report/conflict_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

// Hands out the bytes in pieces of a fixed size, so that every boundary the
// reader could meet is met somewhere.
class MemorySource final : public ByteSource {
 public:
  MemorySource(std::string bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  std::size_t Read(char* buffer, std::size_t capacity) override {
    std::size_t n = std::min({capacity, piece_, bytes_.size() - pos_});
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t pos_ = 0;
};

ConflictTable table;

std::vector<std::string> Entries(const ConflictTable& t) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(t.count));
  for (int i = 0; i < t.count; ++i) out.emplace_back(t.entries[i], std::strlen(t.entries[i]));
  return out;
}

std::string Lines(int n, const char* end) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += "img" + std::to_string(i) + ".pcx" + end;
  return text;
}

struct LogCase {
  const char* label;
  std::string bytes;
  std::vector<std::string> entries;
  std::int64_t names;
};

const std::string k28(28, 'a');
const std::string k29(29, 'b');
const std::string k40(40, 'c');

const LogCase kCases[] = {
    {"empty", "", {}, 0},
    {"three CR LF lines", "a.pcx\r\nb.pcx\r\nc.pcx\r\n", {"a.pcx\n", "b.pcx\n", "c.pcx\n"}, 3},
    {"no break after the last", "a.pcx\r\nb.pcx\r\nc.pcx", {"a.pcx\n", "b.pcx\n", "c.pcx"}, 3},
    {"LF alone is a break too", "a\nb\n", {"a\n", "b\n"}, 2},
    {"empty line counts", "a\r\n\r\nb\r\n", {"a\n", "\n", "b\n"}, 3},
    {"only a break", "\r\n", {"\n"}, 1},
    {"28 characters fit one entry", k28 + "\r\n", {k28 + "\n"}, 1},
    {"29 characters spill the break", k29 + "\r\n", {k29, "\n"}, 1},
    {"40 characters in two entries", k40 + "\r\n", {k40.substr(0, 29), k40.substr(29) + "\n"}, 1},
    {"exactly 29 at the end", k29, {k29}, 1},
    {"Ctrl-Z ends the log",
     "a\r\nb\r\n\x1A"
     "c\r\n",
     {"a\n", "b\n"},
     2},
    {"Ctrl-Z mid-line",
     "a\r\nbb\x1A"
     "c\r\n",
     {"a\n", "bb"},
     2},
    {"Ctrl-Z first",
     "\x1A"
     "a\r\n",
     {},
     0},
    {"lone CR is a character", "a\rb\r\n", {"a\rb\n"}, 1},
    {"CR CR LF", "a\r\r\n", {"a\r\n"}, 1},
    {"CR at the end", "a\r", {"a\r"}, 1},
    {"CR before Ctrl-Z", "a\r\x1A", {"a\r"}, 1},
    {"LF CR is break then text", "a\n\rb\n", {"a\n", "\rb\n"}, 2},
    {"bytes pass as they are", "\xE9t\xC3\xA9\t\x01\r\n", {"\xE9t\xC3\xA9\t\x01\n"}, 1},
};

class LoaderCases : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LoaderCases, EntriesAndNames) {
  for (const LogCase& c : kCases) {
    MemorySource source(c.bytes, GetParam());
    ReadConflictLog(source, table);
    EXPECT_EQ(Entries(table), c.entries) << c.label;
    EXPECT_EQ(table.names, c.names) << c.label;
  }
}

// Piece sizes that split CR LF pairs and names at every offset.
INSTANTIATE_TEST_SUITE_P(PieceSizes, LoaderCases, ::testing::Values(1, 2, 3, 7, 29, 1 << 20));

TEST(Loader, ZeroByteStaysInTheEntry) {
  MemorySource source(std::string("a\0b\r\n", 5), 64);
  ReadConflictLog(source, table);
  ASSERT_EQ(table.count, 1);
  EXPECT_EQ(std::string(table.entries[0], 4), std::string("a\0b\n", 4));
  EXPECT_EQ(table.names, 1);
}

TEST(Loader, TableStopsAt999ButEveryLineCounts) {
  for (std::size_t piece : {std::size_t{5}, std::size_t{1} << 20}) {
    MemorySource source(Lines(1200, "\r\n"), piece);
    ReadConflictLog(source, table);
    ASSERT_EQ(table.count, 999);
    EXPECT_STREQ(table.entries[998], "img999.pcx\n");
    EXPECT_EQ(table.names, 1200);
  }
}

TEST(Loader, LongNamesCountOnceEach) {
  std::string name(70, 'n');
  std::string log;
  for (int i = 0; i < 500; ++i) log += name + "\r\n";
  MemorySource source(log, 4096);
  ReadConflictLog(source, table);
  EXPECT_EQ(table.count, 999);  // three entries a name
  EXPECT_EQ(table.names, 500);
}

TEST(Loader, CountPastTheTableHonoursTheTextRules) {
  struct {
    const char* label;
    std::string bytes;
    std::int64_t names;
  } cases[] = {
      {"last line without a break", Lines(1000, "\r\n") + "tail", 1001},
      {"Ctrl-Z past the table", Lines(1100, "\r\n") + "\x1A" + Lines(100, "\r\n"), 1100},
      {"Ctrl-Z mid-line past the table",
       Lines(1100, "\n") + "half\x1A"
                           "rest\n",
       1101},
      {"lone CR last", Lines(1000, "\n") + "\r", 1001},
      {"empty lines", Lines(999, "\n") + "\n\n\n", 1002},
      {"a line spilling over the end of the table", Lines(998, "\n") + k40 + "\n", 999},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{3}, std::size_t{1} << 20}) {
      MemorySource source(c.bytes, piece);
      ReadConflictLog(source, table);
      EXPECT_EQ(table.names, c.names) << c.label << ", pieces of " << piece;
    }
  }
}

// LoadConflictLog on real files in a directory of its own.
class LoadFromDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(old_dir_, sizeof old_dir_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(old_dir_), 0); }

  TempDir dir_;
  char old_dir_[4096];
};

TEST_F(LoadFromDisk, NoLogIsNoTable) { EXPECT_EQ(LoadConflictLog(), nullptr); }

TEST_F(LoadFromDisk, EmptyLogIsAnEmptyTable) {
  WriteFile("convbatch.log", "");
  const ConflictTable* t = LoadConflictLog();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->count, 0);
  EXPECT_EQ(t->names, 0);
}

TEST_F(LoadFromDisk, OnlyARegularFileIsALog) {
  ASSERT_EQ(mkdir("convbatch.log", 0755), 0);
  EXPECT_EQ(LoadConflictLog(), nullptr) << "directory";
  ASSERT_EQ(rmdir("convbatch.log"), 0);

  ASSERT_EQ(mkfifo("convbatch.log", 0644), 0);
  EXPECT_EQ(LoadConflictLog(), nullptr) << "FIFO without a writer";
  ASSERT_EQ(unlink("convbatch.log"), 0);

  ASSERT_EQ(symlink("/dev/zero", "convbatch.log"), 0);
  EXPECT_EQ(LoadConflictLog(), nullptr) << "link to a device";
  ASSERT_EQ(unlink("convbatch.log"), 0);

  ASSERT_EQ(symlink("missing.log", "convbatch.log"), 0);
  EXPECT_EQ(LoadConflictLog(), nullptr) << "dangling link";
  ASSERT_EQ(unlink("convbatch.log"), 0);

  WriteFile("real.log", "a\r\n");
  ASSERT_EQ(symlink("real.log", "convbatch.log"), 0);
  const ConflictTable* t = LoadConflictLog();
  ASSERT_NE(t, nullptr) << "link to a regular file";
  EXPECT_EQ(t->names, 1);
}

TEST_F(LoadFromDisk, UnreadableLogIsNoTable) {
  WriteFile("convbatch.log", "a\r\n");
  ASSERT_EQ(chmod("convbatch.log", 0), 0);
  int status =
      RunAsNobody([](const std::string&) { return LoadConflictLog() == nullptr ? 0 : 1; }, "");
  EXPECT_EQ(status, 0);
}

TEST_F(LoadFromDisk, LogOpenForWritingIsRead) {
  std::ofstream writer("convbatch.log", std::ios::binary);
  writer << "a.pcx\r\nb.pcx\r\n" << std::flush;
  const ConflictTable* t = LoadConflictLog();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->names, 2);
}

// The reader takes large blocks at a time, far past the table: a CR LF pair
// across any power-of-two boundary is still one line break for the count.
TEST_F(LoadFromDisk, CrLfAcrossReadBlocksIsOneBreak) {
  std::string log;
  for (std::size_t boundary = 4096; boundary <= (1u << 20); boundary *= 2) {
    while (log.size() < boundary - 1 - 20) log += "name.pcx\r\n";
    log += std::string(boundary - 1 - log.size(), 'x');
    log += "\r\n";
    ASSERT_EQ(log[boundary - 1], '\r');
  }
  log += "last.pcx";
  WriteFile("convbatch.log", log);
  const ConflictTable* t = LoadConflictLog();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->names, std::count(log.begin(), log.end(), '\n') + 1);
}

}  // namespace
