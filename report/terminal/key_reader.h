// KeyReader: the table of $TERM's strings and the decoder, with the delays.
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
// entry, are matched first, the longest winning; the ECMA-48 decoder reads
// whatever they do not match. A matched string that only begins a CSI or
// SS3 sequence is no key yet: the bytes that follow in time may finish the
// sequence as a key (TERM may name another terminal than the one in use).
// Bytes read past a key begin the next one. ESC, or any start of a longer
// string, waits kSequenceDelayMs for the rest; a control string's or a
// paste's bytes kStringDelayMs each. A CSI that holds a parameter, marker
// or intermediate byte waits on past kSequenceDelayMs to kStringDelayMs, a
// reply or paste marker split by a slow link, unless a string of the table
// matched it whole: that string is a key, which the key delay alone may
// finish.
class KeyReader {
 public:
  static constexpr int kSequenceDelayMs = 100;
  static constexpr int kStringDelayMs = 1000;

  // `table` may be null or empty: then only the decoder reads.
  KeyReader(KeySource& source, const TermKeyTable* table) : source_(source), table_(table) {}

  // One key press; {-1, -1} when the source fails.
  KeyPress Read();

 private:
  // What each step of a read made of its bytes.
  enum class Outcome {
    kKey,      // `key` is read
    kReport,   // the bytes were a report, passed over
    kNoMatch,  // no string of the table matched: the bytes are given back
  };
  Outcome MatchTable(KeyPress* key);
  Outcome FinishSequence(KeyDecoder& decoder, KeyPress* key);
  Outcome Decode(KeyDecoder& decoder, int timeout, bool wait_on, KeyPress* key);
  int Next(int timeout_ms);
  void GiveBack(const unsigned char* bytes, int count);

  KeySource& source_;
  const TermKeyTable* table_;
  // Bytes given back, read again before the source, ahead of what was left
  // of the last give-back. A match gives back at most what it held, and
  // FinishSequence gives back only what still fits: no give-back overflows.
  static constexpr int kReplaySize = 4 * (kMaxTermKeyLength + 1);
  static_assert(kReplaySize > 2 * kMaxTermKeyLength, "a match and what followed it fit");
  unsigned char replay_[kReplaySize] = {};
  int replay_size_ = 0;
  // How long the pause after the source's last byte has been waited: once
  // the bytes given back are read again, a timed read waits only what is
  // left of its time, and after a failure every read fails.
  int paused_ms_ = 0;
  bool failed_ = false;
};
