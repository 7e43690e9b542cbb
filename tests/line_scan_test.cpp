// The count of line feeds past the table: every scan path against a plain
// count. Built twice: with the library, and unoptimised with line_scan.cpp
// alone, where a loop that the optimiser would drop (a run of no bytes)
// still runs.

#include "report/line_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Line feeds before the first Ctrl-Z, plainly counted.
Scan PlainScan(const std::string& block) {
  std::size_t stop = std::min(block.find('\x1A'), block.size());
  return {std::count(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(stop), '\n'),
          block.data() + stop};
}

// Every scan path this processor has gives the plain count, for blocks of
// every length around the vector widths and the counters' sums, dense and
// sparse in line feeds, with and without a Ctrl-Z anywhere.
TEST(Scan, EveryPathGivesThePlainCount) {
  std::mt19937 random(20261222);
  std::vector<std::string> blocks = {std::string(20000, '\n'), std::string(20000, '\r'),
                                     std::string(9000, '\n') + "\x1A" + std::string(9000, '\n')};
  for (std::size_t size :
       {0,   1,   15,  16,  17,  31,   32,   33,   63,   64,   65,   127,   128,  129,
        223, 224, 225, 255, 256, 4031, 4032, 4033, 8063, 8064, 8065, 65535, 65536}) {
    for (int density : {0, 1, 50, 100}) {
      std::string block(size, 'x');
      for (char& c : block)
        if (static_cast<int>(random() % 100) < density) c = '\n';
      blocks.push_back(block);
      for (std::size_t at : {std::size_t{0}, size / 2, size - 1}) {
        if (size == 0) continue;
        std::string with_z = block;
        with_z[at] = '\x1A';
        blocks.push_back(with_z);
      }
    }
  }
  for (ScanPath path : kScanPaths) {
    if (!Supports(path)) continue;
    SCOPED_TRACE(static_cast<int>(path));
    for (const std::string& b : blocks) {
      Scan want = PlainScan(b);
      Scan got = ScanWith(path, b.data(), b.data() + b.size());
      ASSERT_EQ(got.breaks, want.breaks) << "block of " << b.size();
      ASSERT_EQ(got.stop, want.stop) << "block of " << b.size();
    }
  }
}

// The fastest path the processor has is the one taken.
TEST(Scan, TheFastestPathIsTaken) {
  ScanPath want = Supports(ScanPath::kAvx2)   ? ScanPath::kAvx2
                  : Supports(ScanPath::kSse2) ? ScanPath::kSse2
                                              : ScanPath::kPortable;
  EXPECT_EQ(FastestScanPath(), want);
}

}  // namespace
