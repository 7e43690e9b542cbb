#pragma once

#include "report/console_codes.h"
#include "report/terminal/key_decoder.h"
#include "report/terminal/term_keys.h"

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
// is read by the ECMA-48 decoder. A matched string that is only the start of
// an ECMA-48 sequence is no key yet: where the bytes that follow in time
// finish the sequence, that is the key, and otherwise the string is (TERM
// may name another terminal than the one in use). Bytes read past the end
// of a key begin the next one. ESC, or any start of a longer string, waits
// kSequenceDelayMs for the rest; a control string's bytes kStringDelayMs
// each.
class KeyReader {
 public:
  static constexpr int kSequenceDelayMs = 100;
  static constexpr int kStringDelayMs = 1000;

  // `table` may be null or empty: then only the decoder reads.
  KeyReader(KeySource& source, const TermKeyTable* table) : source_(source), table_(table) {}

  // One key press; {-1, -1} when the source fails.
  KeyPress Read();

 private:
  enum class Match {
    kNone,    // no string matched: the bytes are given back for the decoder
    kKey,     // `key` is read
    kReport,  // what followed a string was a report, passed over
  };
  Match MatchTable(KeyPress* key);
  // False when the bytes were a report, not a key.
  bool Decode(KeyDecoder& decoder, int timeout, KeyPress* key);
  bool LongerSequence(KeyDecoder& decoder, KeyPress* key);
  int Next(int timeout_ms);
  void GiveBack(const unsigned char* bytes, int count);

  KeySource& source_;
  const TermKeyTable* table_;
  // Bytes given back, read again before the source: what one match holds,
  // or what followed a matched string, ahead of what was left of the last
  // give-back.
  unsigned char replay_[4 * (kMaxTermKeyLength + 1)] = {};
  int replay_size_ = 0;
  // How the source answered after the bytes given back: once they are read
  // again, a timed read gets the same answer without waiting twice.
  int after_replay_ = 0;
};
