// The conflict log's table and its loader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "report/byte_source.h"

constexpr int kMaxEntries = 999;
constexpr int kEntryChars = 29;
// An entry is 31 characters wide, as the console program's table has it,
// though a read fills at most 30 (29 characters and the zero): the width is
// the table's layout, not a read's need, and stays.
constexpr int kEntryWidth = 31;
// How much of the log one read takes. Larger reads cost a little less, but
// from 128 KiB the block lifts the program's resident memory to a line
// counter's (wc -l's) at some sizes of log, and memory comes first.
constexpr std::size_t kReadBlockSize = std::size_t{64} * 1024;

struct ConflictTable {
  // Pieces of the log in file order, each zero-terminated; a line longer than
  // 28 characters is spread over several entries.
  char entries[kMaxEntries][kEntryWidth];
  // Characters in each entry: a zero byte read from the log is one of them.
  unsigned char lengths[kMaxEntries];
  int count;  // entries that hold text
  // Lines in the whole log, each once however long, including those past
  // the table: the number of names the batch reported.
  std::int64_t names;
};

// Fills `table` from `source` under the text-mode rules: CR LF is one line
// break, a lone CR is a character, Ctrl-Z ends the log.
void ReadConflictLog(ByteSource& source, ConflictTable& table);

// Reads the conflict log of the current directory into a table in static
// storage; nullptr when there is no log that can be read.
const ConflictTable* LoadConflictLog();
