#include "report/conflict_log.h"

#include <cstring>

#include "common/log_name.h"
#include "report/log_file.h"

namespace {

constexpr int kEnd = -1;
constexpr char kCtrlZ = 0x1A;
constexpr std::size_t kBlockSize = std::size_t{64} * 1024;

char block[kBlockSize];
ConflictTable loaded;

// Line feeds in [p, end). Counted in runs short enough for a byte-wide
// counter, which compilers turn into wide vector compares.
std::int64_t CountLineFeeds(const char* p, const char* end) {
  constexpr std::ptrdiff_t kRun = 255;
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

// The log as text-mode characters, read from the source in large blocks.
class TextReader {
 public:
  explicit TextReader(ByteSource& source) : source_(source) {}

  int Get() {
    if (!Available()) return kEnd;
    char c = *pos_++;
    if (c == kCtrlZ) return Stop();
    if (c == '\r' && Available() && *pos_ == '\n') c = *pos_++;
    return static_cast<unsigned char>(c);
  }

  // Counts what is left without storing it. `open_line` says whether the
  // last character so far was text after the last line break, and is kept
  // up to date.
  std::int64_t CountBreaks(bool& open_line) {
    std::int64_t breaks = 0;
    while (Available()) {
      const char* stop = static_cast<const char*>(
          std::memchr(pos_, kCtrlZ, static_cast<std::size_t>(end_ - pos_)));
      const char* limit = stop ? stop : end_;
      breaks += CountLineFeeds(pos_, limit);
      if (limit > pos_) open_line = limit[-1] != '\n';
      pos_ = limit;
      if (stop) Stop();
    }
    return breaks;
  }

 private:
  bool Available() {
    if (pos_ < end_) return true;
    if (done_) return false;
    std::size_t n = source_.Read(block, kBlockSize);
    if (n == 0) return Stop() != kEnd;
    pos_ = block;
    end_ = block + n;
    return true;
  }

  int Stop() {
    done_ = true;
    pos_ = end_ = nullptr;
    return kEnd;
  }

  ByteSource& source_;
  const char* pos_ = nullptr;
  const char* end_ = nullptr;
  bool done_ = false;
};

// One read of at most kEntryChars characters, up to and with a line break.
int ReadPiece(TextReader& text, char* entry) {
  int n = 0;
  while (n < kEntryChars) {
    int c = text.Get();
    if (c == kEnd) break;
    entry[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  entry[n] = '\0';
  return n;
}

}  // namespace

void ReadConflictLog(ByteSource& source, ConflictTable& table) {
  TextReader text(source);
  table.count = 0;
  std::int64_t breaks = 0;
  bool open_line = false;
  while (table.count < kMaxEntries) {
    int n = ReadPiece(text, table.entries[table.count]);
    if (n == 0) break;
    ++table.count;
    open_line = table.entries[table.count - 1][n - 1] != '\n';
    if (!open_line) ++breaks;
  }
  breaks += text.CountBreaks(open_line);
  table.names = breaks + (open_line ? 1 : 0);
}

const ConflictTable* LoadConflictLog() {
  LogFile log;
  if (!log.Open(kLogFileName)) return nullptr;
  ReadConflictLog(log, loaded);
  return &loaded;
}
