#pragma once

#include "report/console_key.h"
#include "report/term_keys.h"

// Where the key reader's bytes come from: the terminal, or a test's bytes.
class KeySource {
 public:
  static constexpr int kTimedOut = -2;
  static constexpr int kFailed = -1;
  // The next byte; kTimedOut when none came within `timeout_ms` (negative:
  // wait for ever), kFailed on a hang-up or error.
  virtual int Next(int timeout_ms) = 0;

 protected:
  ~KeySource() = default;
};

// Reads whole key presses. The terminal's own key strings, from its terminfo
// entry, are matched first, the longest winning; whatever they do not match
// is read by the ECMA-48 decoder. Bytes read past the end of a key begin the
// next one. ESC, or any start of a longer string, waits kSequenceDelayMs for
// the rest.
class KeyReader {
 public:
  static constexpr int kSequenceDelayMs = 100;

  // `table` may be null or empty: then only the decoder reads.
  KeyReader(KeySource& source, const TermKeyTable* table) : source_(source), table_(table) {}

  // One key press; {-1, -1} when the source fails.
  KeyPress Read();

 private:
  bool MatchTable(KeyPress* key);
  // False when the bytes were a report, not a key.
  bool Decode(KeyPress* key);
  int Next(int timeout_ms);
  void GiveBack(const unsigned char* bytes, int count);

  KeySource& source_;
  const TermKeyTable* table_;
  // Bytes given back, read again before the source: at most what one match
  // holds, and what was left of the last give-back.
  unsigned char replay_[2 * (kMaxTermKeyLength + 1)] = {};
  int replay_size_ = 0;
  // How the source answered after the bytes given back: once they are read
  // again, a timed read gets the same answer without waiting twice.
  int after_replay_ = 0;
};
