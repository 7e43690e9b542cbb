// The count of line feeds past the table, portable and with SSE2 and AVX2.

#include "report/line_scan.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CONVLOG_X86 1
#endif

namespace {

constexpr char kCtrlZ = 0x1A;

// Line feeds in [p, end), in runs short enough for a byte-wide counter. The
// run is a multiple of 32 so that it needs no scalar tail, which is what
// lets compilers vectorize it at -O2 as well as at -O3.
std::int64_t CountLineFeeds(const char* p, const char* end) {
  constexpr std::ptrdiff_t kRun = 224;
  std::int64_t total = 0;
  while (end - p >= kRun) {
    unsigned char run = 0;
    for (std::ptrdiff_t i = 0; i < kRun; ++i)
      run = static_cast<unsigned char>(run + (p[i] == '\n' ? 1 : 0));
    total += run;
    p += kRun;
  }
  for (; p < end; ++p) total += *p == '\n' ? 1 : 0;
  return total;
}

Scan ScanPortable(const char* p, const char* end) {
  const char* z =
      static_cast<const char*>(std::memchr(p, kCtrlZ, static_cast<std::size_t>(end - p)));
  const char* stop = z ? z : end;
  return {CountLineFeeds(p, stop), stop};
}

#ifdef CONVLOG_X86

// The vector paths count line feeds and look for Ctrl-Z in one pass, four
// vectors a group. Each byte lane of the counter gains at most 4 a group, so
// it is summed every 63 groups, before it can pass 255. A group that holds a
// Ctrl-Z, and the short tail, go to the portable scan.
constexpr int kGroupsPerSum = 63;

__attribute__((target("sse2"))) Scan ScanSse2(const char* p, const char* end) {
  constexpr std::ptrdiff_t kGroup = std::ptrdiff_t{4} * 16;
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cz = _mm_set1_epi8(kCtrlZ);
  std::int64_t breaks = 0;
  bool ctrl_z = false;
  while (!ctrl_z && end - p >= kGroup) {
    __m128i counts = _mm_setzero_si128();
    for (int g = 0; g < kGroupsPerSum && end - p >= kGroup; ++g, p += kGroup) {
      const auto* v = reinterpret_cast<const __m128i*>(p);
      __m128i a = _mm_loadu_si128(v), b = _mm_loadu_si128(v + 1);
      __m128i c = _mm_loadu_si128(v + 2), d = _mm_loadu_si128(v + 3);
      __m128i z = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, cz), _mm_cmpeq_epi8(b, cz)),
                               _mm_or_si128(_mm_cmpeq_epi8(c, cz), _mm_cmpeq_epi8(d, cz)));
      if (_mm_movemask_epi8(z) != 0) {
        ctrl_z = true;
        break;
      }
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(a, lf));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(b, lf));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(c, lf));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(d, lf));
    }
    __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    breaks += _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
  }
  Scan rest = ScanPortable(p, end);
  return {breaks + rest.breaks, rest.stop};
}

#ifdef __x86_64__
#define CONVLOG_AVX2 1

__attribute__((target("avx2"))) Scan ScanAvx2(const char* p, const char* end) {
  constexpr std::ptrdiff_t kGroup = std::ptrdiff_t{4} * 32;
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i cz = _mm256_set1_epi8(kCtrlZ);
  std::int64_t breaks = 0;
  bool ctrl_z = false;
  while (!ctrl_z && end - p >= kGroup) {
    __m256i counts = _mm256_setzero_si256();
    for (int g = 0; g < kGroupsPerSum && end - p >= kGroup; ++g, p += kGroup) {
      const auto* v = reinterpret_cast<const __m256i*>(p);
      __m256i a = _mm256_loadu_si256(v), b = _mm256_loadu_si256(v + 1);
      __m256i c = _mm256_loadu_si256(v + 2), d = _mm256_loadu_si256(v + 3);
      __m256i z =
          _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, cz), _mm256_cmpeq_epi8(b, cz)),
                          _mm256_or_si256(_mm256_cmpeq_epi8(c, cz), _mm256_cmpeq_epi8(d, cz)));
      if (_mm256_movemask_epi8(z) != 0) {
        ctrl_z = true;
        break;
      }
      counts = _mm256_sub_epi8(counts, _mm256_cmpeq_epi8(a, lf));
      counts = _mm256_sub_epi8(counts, _mm256_cmpeq_epi8(b, lf));
      counts = _mm256_sub_epi8(counts, _mm256_cmpeq_epi8(c, lf));
      counts = _mm256_sub_epi8(counts, _mm256_cmpeq_epi8(d, lf));
    }
    __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
    __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    breaks += _mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1);
  }
  Scan rest = ScanPortable(p, end);
  return {breaks + rest.breaks, rest.stop};
}
#endif
#endif

}  // namespace

ScanPath FastestScanPath() {
  for (ScanPath path : {ScanPath::kAvx2, ScanPath::kSse2})
    if (Supports(path)) return path;
  return ScanPath::kPortable;
}

bool Supports(ScanPath path) {
  switch (path) {
    case ScanPath::kPortable:
      return true;
    case ScanPath::kSse2:
#ifdef CONVLOG_X86
      return __builtin_cpu_supports("sse2");
#else
      return false;
#endif
    case ScanPath::kAvx2:
#ifdef CONVLOG_AVX2
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

// A path the processor lacks falls back to the portable scan.
Scan ScanWith(ScanPath path, const char* begin, const char* end) {
  if (!Supports(path)) return ScanPortable(begin, end);
#ifdef CONVLOG_X86
  if (path == ScanPath::kSse2) return ScanSse2(begin, end);
#endif
#ifdef CONVLOG_AVX2
  if (path == ScanPath::kAvx2) return ScanAvx2(begin, end);
#endif
  return ScanPortable(begin, end);
}

Scan ScanBlock(const char* begin, const char* end) {
  static const ScanPath fastest = FastestScanPath();
  return ScanWith(fastest, begin, end);
}
