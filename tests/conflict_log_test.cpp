// The loader on bytes and on files: the text rules, the table, the count.

#include "report/conflict_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "child.h"
#include "memory_source.h"
#include "numbered_log.h"
#include "report/line_scan.h"
#include "report/log_file.h"
#include "temp_dir.h"

namespace {

ConflictTable table;

std::vector<std::string> Entries(const ConflictTable& t) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(t.count));
  for (int i = 0; i < t.count; ++i) {
    out.emplace_back(t.entries[i], t.lengths[i]);
    EXPECT_EQ(t.entries[i][t.lengths[i]], '\0') << "entry " << i << " not terminated";
  }
  return out;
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
    {"Ctrl-Z ends the log", "a\r\nb\r\n\032c\r\n", {"a\n", "b\n"}, 2},
    {"Ctrl-Z mid-line", "a\r\nbb\032c\r\n", {"a\n", "bb"}, 2},
    {"Ctrl-Z first", "\032a\r\n", {}, 0},
    {"lone CR is a character", "a\rb\r\n", {"a\rb\n"}, 1},
    {"CR CR LF", "a\r\r\n", {"a\r\n"}, 1},
    {"CR at the end", "a\r", {"a\r"}, 1},
    {"CR before Ctrl-Z", "a\r\x1A", {"a\r"}, 1},
    {"LF CR is break then text", "a\n\rb\n", {"a\n", "\rb\n"}, 2},
    {"bytes pass as they are", "\xE9t\xC3\xA9\t\x01\r\n", {"\xE9t\xC3\xA9\t\x01\n"}, 1},
    {"zero byte stays in the entry", std::string("a\0b\r\n", 5), {std::string("a\0b\n", 4)}, 1},
    {"zero byte as the 29th character",
     k28 + std::string(1, '\0') + "x\r\n",
     {k28 + std::string(1, '\0'), "x\n"},
     1},
    {"a zero run read, not skipped, in the table",
     "a\n" + std::string(40, '\0') + "\nb\n",
     {"a\n", std::string(29, '\0'), std::string(11, '\0') + "\n", "b\n"},
     3},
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

TEST(Loader, TableStopsAt999ButEveryLineCounts) {
  for (std::size_t piece : {std::size_t{5}, std::size_t{1} << 20}) {
    MemorySource source(NumberedLog(1200, nullptr, "\r\n"), piece);
    ReadConflictLog(source, table);
    ASSERT_EQ(table.count, 999);
    EXPECT_STREQ(table.entries[998], "image999.pcx\n");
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
      {"last line without a break", NumberedLog(1000, nullptr, "\r\n") + "tail", 1001},
      {"Ctrl-Z past the table",
       NumberedLog(1100, nullptr, "\r\n") + "\x1A" + NumberedLog(100, nullptr, "\r\n"), 1100},
      {"Ctrl-Z mid-line past the table", NumberedLog(1100, nullptr, "\n") + "half\032rest\n", 1101},
      {"lone CR last", NumberedLog(1000, nullptr, "\n") + "\r", 1001},
      {"empty lines", NumberedLog(999, nullptr, "\n") + "\n\n\n", 1002},
      {"a line spilling over the end of the table", NumberedLog(998, nullptr, "\n") + k40 + "\n",
       999},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{3}, std::size_t{1} << 20}) {
      MemorySource source(c.bytes, piece);
      ReadConflictLog(source, table);
      EXPECT_EQ(table.names, c.names) << c.label << ", pieces of " << piece;
    }
  }
}

// Past the table a run of zero bytes may be skipped as a hole: it is text
// without a line break, so it opens a line, and what follows it counts.
TEST(Loader, HolesPastTheTableCountAsTextWithoutABreak) {
  std::string up_to_block = NumberedLog(1000, nullptr, "\n");
  up_to_block += std::string(kReadBlockSize - 1 - up_to_block.size(), 'x') + "\n";
  const std::string hole(100000, '\0');
  struct {
    const char* label;
    std::string bytes;
    std::int64_t names;
  } cases[] = {
      {"after a last line break at a block's end", up_to_block + hole, 1002},
      {"then Ctrl-Z", NumberedLog(1000, nullptr, "\n") + hole + "\x1A" + "more\n", 1001},
      {"then names", NumberedLog(1000, nullptr, "\n") + hole + "tail\nlast\n", 1002},
      {"between two breaks", NumberedLog(1000, nullptr, "\n") + hole + "\n", 1001},
      {"at the end of an open line", NumberedLog(1000, nullptr, "\n") + "open" + hole, 1001},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{7}, kReadBlockSize}) {
      MemorySource source(c.bytes, piece);
      ReadConflictLog(source, table);
      EXPECT_EQ(table.count, kMaxEntries) << c.label;
      EXPECT_EQ(table.names, c.names) << c.label << ", pieces of " << piece;
    }
  }
}

// The number of names a log holds, by the text rules, counted plainly.
std::int64_t PlainNames(const std::string& log) {
  std::string text = log.substr(0, log.find('\x1A'));
  std::int64_t names = std::count(text.begin(), text.end(), '\n');
  return names + (!text.empty() && text.back() != '\n' ? 1 : 0);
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
  char block_[kReadBlockSize];
};

TEST_F(LoadFromDisk, NoLogIsNoTable) { EXPECT_EQ(LoadConflictLog(), nullptr); }

TEST_F(LoadFromDisk, EmptyLogIsAnEmptyTable) {
  WriteFile("convbatch.log", "");
  const ConflictTable* t = LoadConflictLog();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->count, 0);
  EXPECT_EQ(t->names, 0);
}

TEST_F(LoadFromDisk, UnreadableLogIsNoTable) {
  WriteFile("convbatch.log", "a\r\n");
  ASSERT_EQ(chmod("convbatch.log", 0), 0);
  int status =
      RunAsNobody([](const std::string&) { return LoadConflictLog() == nullptr ? 0 : 1; }, "");
  EXPECT_EQ(status, 0);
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

// Where one read of the log ends and the next begins, past the table.
TEST_F(LoadFromDisk, CountAtTheReadBoundaries) {
  const std::string head = NumberedLog(1000, nullptr, "\r\n");
  struct Case {
    std::string label;
    std::string log;
  };
  std::vector<Case> cases = {
      {"one byte", "x"},
      {"one line break", "\n"},
      {"a block and one byte", head + std::string(kReadBlockSize + 1 - head.size(), 'y')},
  };
  // Past the table, a short last block after one that ends in a line break:
  // the buffer still holds the earlier block's bytes past the short one's end.
  std::string ends_in_break = head + std::string(kReadBlockSize - 1 - head.size(), 'y') + "\n";
  cases.push_back({"a short block after one ending in a line break", ends_in_break + "ab\n"});
  cases.push_back({"a one-byte block after one ending in a line break", ends_in_break + "a"});
  // A line break as a block's last byte and Ctrl-Z as the next block's first.
  cases.push_back({"Ctrl-Z first in the block after a line break", ends_in_break + "\032after\n"});
  for (std::size_t at : {kReadBlockSize - 1, kReadBlockSize, kReadBlockSize + 1}) {
    for (char c : {'\x1A', '\n', 'z'}) {
      std::string log = head + std::string(at - head.size(), 'y') + c + "after\n";
      cases.push_back({std::string(1, c) + " at offset " + std::to_string(at), log});
    }
  }
  for (const Case& c : cases) {
    WriteFile("convbatch.log", c.log);
    const ConflictTable* t = LoadConflictLog();
    ASSERT_NE(t, nullptr) << c.label;
    EXPECT_EQ(t->names, PlainNames(c.log)) << c.label;
  }
}

// A hole in a real sparse file is reported by its length, up to the size at
// opening; once the file has been cut short, no hole past its new end is.
TEST_F(LoadFromDisk, HolesOfASparseFileAreReportedNotRead) {
  const off_t size = off_t{64} << 20;
  WriteFile("convbatch.log", "a.pcx\n");
  ASSERT_EQ(truncate("convbatch.log", size), 0);
  {
    LogFile log;
    ASSERT_TRUE(log.Open("convbatch.log"));
    std::uint64_t data = 0, holes = 0;
    for (Chunk c; (c = log.Read(block_, sizeof block_, true)).size > 0;) {
      (c.hole ? holes : data) += c.size;
    }
    EXPECT_EQ(data + holes, static_cast<std::uint64_t>(size));
    EXPECT_LT(data, std::uint64_t{1} << 20) << "the hole was read";
  }
  {
    LogFile log;
    ASSERT_TRUE(log.Open("convbatch.log"));
    ASSERT_EQ(truncate("convbatch.log", 6), 0);
    std::uint64_t total = 0;
    for (Chunk c; (c = log.Read(block_, sizeof block_, true)).size > 0;) total += c.size;
    EXPECT_EQ(total, 6u);
  }
}

}  // namespace
