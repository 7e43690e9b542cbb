// The conflict log's text rules and the fixed table they fill.

#include "report/conflict_log.h"

#include "report/line_scan.h"

namespace {

constexpr int kEnd = -1;
constexpr char kCtrlZ = 0x1A;

char block[kReadBlockSize];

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

  // Counts what is left without storing it, skipping holes. `open_line` says
  // whether the last character so far was text after the last line break,
  // and is kept up to date.
  std::int64_t CountBreaks(bool& open_line) {
    std::int64_t breaks = 0;
    for (;;) {
      if (pos_ == end_) {
        if (done_) return breaks;
        Chunk chunk = source_.Read(block, kReadBlockSize, true);
        if (chunk.size == 0) {
          Stop();
          return breaks;
        }
        // Zero bytes: text without a line break or a Ctrl-Z.
        if (chunk.hole) {
          open_line = true;
          continue;
        }
        pos_ = block;
        end_ = block + chunk.size;
      }
      Scan scan = ScanBlock(pos_, end_);
      breaks += scan.breaks;
      if (scan.stop > pos_) open_line = scan.stop[-1] != '\n';
      pos_ = scan.stop;
      if (scan.stop != end_) {
        Stop();
        return breaks;
      }
    }
  }

 private:
  bool Available() {
    if (pos_ < end_) return true;
    if (done_) return false;
    Chunk chunk = source_.Read(block, kReadBlockSize, false);
    if (chunk.size == 0) return Stop() != kEnd;
    pos_ = block;
    end_ = block + chunk.size;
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
    table.lengths[table.count++] = static_cast<unsigned char>(n);
    open_line = table.entries[table.count - 1][n - 1] != '\n';
    if (!open_line) ++breaks;
  }
  breaks += text.CountBreaks(open_line);
  table.names = breaks + (open_line ? 1 : 0);
}
