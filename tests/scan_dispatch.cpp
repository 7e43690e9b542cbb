// The count's dispatch in a 32-bit x86 build: prints the scan that
// ScanBlock takes on this processor ("sse2" or "portable") and exits 0 when
// it and the portable scan count the same on logs that end around every
// block edge; 1 when not. check_i686.sh runs it under qemu-i386 as a CPU
// with SSE2 and as one without. qemu-i386 runs Linux programs only, so this
// i686 Linux build stands for the Windows build's scan: the same file,
// built for the same target (i686, the Pentium Pro).

#include <cstdio>
#include <string>

#include "report/line_scan.h"

namespace {

const char* Name(ScanPath path) {
  switch (path) {
    case ScanPath::kPortable:
      return "portable";
    case ScanPath::kSse2:
      return "sse2";
    case ScanPath::kAvx2:
      return "avx2";
  }
  return "?";
}

}  // namespace

int main() {
  std::printf("%s\n", Name(FastestScanPath()));
  int wrong = 0;
  for (std::size_t size : {15, 16, 17, 63, 64, 65, 127, 128, 129, 4031, 4032, 4033, 8064, 65536}) {
    for (std::size_t z = 0; z <= size; z += size / 3 + 1) {
      std::string block;
      for (std::size_t i = 0; block.size() < size; ++i) block += i % 7 == 0 ? '\n' : 'x';
      if (z < size) block[z] = '\x1A';
      const char* begin = block.data();
      const char* end = begin + block.size();
      Scan fast = ScanBlock(begin, end);
      Scan plain = ScanWith(ScanPath::kPortable, begin, end);
      if (fast.breaks != plain.breaks || fast.stop != plain.stop) {
        std::printf("block of %zu, Ctrl-Z at %zu: %lld, not %lld\n", size, z,
                    static_cast<long long>(fast.breaks), static_cast<long long>(plain.breaks));
        ++wrong;
      }
    }
  }
  return wrong == 0 ? 0 : 1;
}
