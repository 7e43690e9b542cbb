#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kMaxEntries = 999;
constexpr int kEntryChars = 29;
constexpr int kEntryWidth = 31;

struct ConflictTable {
  // Pieces of the log in file order, each zero-terminated; a line longer than
  // 28 characters is spread over several entries.
  char entries[kMaxEntries][kEntryWidth];
  int count;  // entries that hold text
  // Lines in the whole log, each once however long, including those past
  // the table: the number of names the batch reported.
  std::int64_t names;
};

// Raw bytes of a log, in order.
class ByteSource {
 public:
  // Fills at most `capacity` bytes of `buffer`; 0 at the end or on a failure.
  virtual std::size_t Read(char* buffer, std::size_t capacity) = 0;

 protected:
  ~ByteSource() = default;
};

// Fills `table` from `source` under the text-mode rules: CR LF is one line
// break, a lone CR is a character, Ctrl-Z ends the log.
void ReadConflictLog(ByteSource& source, ConflictTable& table);

// Reads the conflict log of the current directory into a table in static
// storage; nullptr when there is no log that can be read.
const ConflictTable* LoadConflictLog();
