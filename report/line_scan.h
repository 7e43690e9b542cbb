// The scan that counts the names past the table, and its paths.
#pragma once

#include <cstdint>

// Line feeds before the first Ctrl-Z of a block, and where that Ctrl-Z is.
struct Scan {
  std::int64_t breaks;  // line feeds in [begin, stop)
  const char* stop;     // the first Ctrl-Z, or the block's end
};

// The ways of scanning a block; every one gives the same result.
enum class ScanPath { kPortable, kSse2, kAvx2 };
constexpr ScanPath kScanPaths[] = {ScanPath::kPortable, ScanPath::kSse2, ScanPath::kAvx2};

bool Supports(ScanPath path);
Scan ScanWith(ScanPath path, const char* begin, const char* end);

// The fastest path this processor supports, which ScanBlock takes.
ScanPath FastestScanPath();
Scan ScanBlock(const char* begin, const char* end);
