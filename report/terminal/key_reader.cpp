// Whole key presses from the terminal's bytes: its own strings, then ECMA-48.

#include "report/terminal/key_reader.h"

#include <cstring>

namespace {

int DelayFor(const KeyDecoder& decoder) {
  return decoder.InString() ? KeyReader::kStringDelayMs : KeyReader::kSequenceDelayMs;
}

// Whether these bytes leave the decoder inside a CSI's parameters.
bool InParameters(const unsigned char* bytes, int size) {
  KeyDecoder decoder;
  for (int i = 0; i < size; ++i) {
    if (decoder.Feed(bytes[i]) != KeyDecoder::Step::kMore) return false;
  }
  return decoder.InParameters();
}

}  // namespace

KeyPress KeyReader::Read() {
  KeyPress key;
  // A report is no key: the next key is read from its start again.
  for (;;) {
    Outcome outcome = MatchTable(&key);
    if (outcome == Outcome::kNoMatch) {
      KeyDecoder decoder;
      outcome = Decode(decoder, -1, true, &key);
    }
    if (outcome == Outcome::kKey) return key;
  }
}

// The next byte, where it comes within `timeout_ms` of the one before
// (negative: whenever). Bytes given back come first; past them, a pause
// already waited is not waited again, so that whoever reads the same bytes
// again meets the same timeout, and a failure is for good.
int KeyReader::Next(int timeout_ms) {
  if (replay_size_ > 0) {
    int b = replay_[0];
    std::memmove(replay_, replay_ + 1, static_cast<std::size_t>(--replay_size_));
    return b;
  }
  if (failed_) return KeySource::kFailed;
  if (timeout_ms >= 0 && paused_ms_ >= timeout_ms) return KeySource::kTimedOut;
  int b = source_.Next(timeout_ms < 0 ? -1 : timeout_ms - paused_ms_);
  if (b == KeySource::kTimedOut) {
    paused_ms_ = timeout_ms;
  } else if (b < 0) {
    failed_ = true;
  } else {
    paused_ms_ = 0;
  }
  return b;
}

// Ahead of whatever is still to be read again.
void KeyReader::GiveBack(const unsigned char* bytes, int count) {
  if (count <= 0) return;
  std::memmove(replay_ + count, replay_, static_cast<std::size_t>(replay_size_));
  std::memcpy(replay_, bytes, static_cast<std::size_t>(count));
  replay_size_ += count;
}

// Takes bytes while they may still be one of the table's strings. The
// longest string matched whole is the key, what was taken past it given
// back; where none matched, every byte is given back for the decoder.
KeyReader::Outcome KeyReader::MatchTable(KeyPress* key) {
  if (table_ == nullptr || table_->count == 0) return Outcome::kNoMatch;
  unsigned char held[kMaxTermKeyLength];
  int size = 0;
  int best = -1;
  int best_size = 0;
  int timeout = -1;
  while (size < kMaxTermKeyLength) {
    int b = Next(timeout);
    if (b == KeySource::kTimedOut && best < 0 && InParameters(held, size)) b = Next(kStringDelayMs);
    if (b < 0) break;
    held[size++] = static_cast<unsigned char>(b);
    bool longer = false;
    for (int i = 0; i < table_->count; ++i) {
      const TermKey& k = table_->keys[i];
      if (k.length < size || std::memcmp(k.bytes, held, static_cast<std::size_t>(size)) != 0)
        continue;
      if (k.length == size) {
        best = i;
        best_size = size;
      } else {
        longer = true;
      }
    }
    if (!longer) break;
    timeout = kSequenceDelayMs;
  }
  if (best < 0) {
    GiveBack(held, size);
    return Outcome::kNoMatch;
  }
  GiveBack(held + best_size, size - best_size);
  *key = table_->keys[best].press;
  // What the decoder makes of the same bytes: a key, or a report, ending
  // with them or before, leaves the string the key; so does the start of a
  // control string, which what follows could only make a reply.
  KeyDecoder decoder;
  for (int i = 0; i < best_size; ++i) {
    if (decoder.Feed(held[i]) != KeyDecoder::Step::kMore) return Outcome::kKey;
  }
  if (!decoder.InSequence()) return Outcome::kKey;
  return FinishSequence(decoder, key);
}

// The bytes that follow a matched string in time may finish the decoder's
// sequence: that is the key. Otherwise the string stands and they are given
// back. Past what can be given back they are no key typed after the string,
// and the decoder reads on.
KeyReader::Outcome KeyReader::FinishSequence(KeyDecoder& decoder, KeyPress* key) {
  unsigned char past[kMaxTermKeyLength];
  int size = 0;
  for (;;) {
    if (size == static_cast<int>(sizeof past) || size + replay_size_ >= kReplaySize)
      return Decode(decoder, DelayFor(decoder), false, key);
    int b = Next(DelayFor(decoder));
    if (b < 0) break;
    past[size++] = static_cast<unsigned char>(b);
    KeyDecoder::Step step = decoder.Feed(static_cast<unsigned char>(b));
    if (step == KeyDecoder::Step::kKey) {
      *key = decoder.key();
      return Outcome::kKey;
    }
    if (step != KeyDecoder::Step::kMore) break;
  }
  GiveBack(past, size);
  return Outcome::kKey;
}

// Goes on from whatever `decoder` has been fed; its first read waits
// `timeout`. With `wait_on`, a pause inside a CSI's parameters is waited
// to the string delay.
KeyReader::Outcome KeyReader::Decode(KeyDecoder& decoder, int timeout, bool wait_on,
                                     KeyPress* key) {
  for (;;) {
    int b = Next(timeout);
    if (b == KeySource::kFailed) {
      *key = {-1, -1};
      return Outcome::kKey;
    }
    if (b == KeySource::kTimedOut && wait_on && timeout < kStringDelayMs &&
        decoder.InParameters()) {
      timeout = kStringDelayMs;
      continue;
    }
    KeyDecoder::Step step =
        b == KeySource::kTimedOut ? decoder.Flush() : decoder.Feed(static_cast<unsigned char>(b));
    switch (step) {
      case KeyDecoder::Step::kMore:
        timeout = DelayFor(decoder);
        break;
      case KeyDecoder::Step::kKeyBefore: {
        unsigned char next = static_cast<unsigned char>(b);
        GiveBack(&next, 1);
        *key = decoder.key();
        return Outcome::kKey;
      }
      case KeyDecoder::Step::kKey:
        *key = decoder.key();
        return Outcome::kKey;
      case KeyDecoder::Step::kSkip:
        return Outcome::kReport;
    }
  }
}
