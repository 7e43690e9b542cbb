#include "report/terminal/key_reader.h"

#include <cstring>

namespace {

int DelayFor(const KeyDecoder& decoder) {
  return decoder.InString() ? KeyReader::kStringDelayMs : KeyReader::kSequenceDelayMs;
}

}  // namespace

KeyPress KeyReader::Read() {
  KeyPress key;
  // A report is no key: the next key is read from its start again.
  for (;;) {
    Match match = MatchTable(&key);
    if (match == Match::kKey) return key;
    if (match == Match::kReport) continue;
    KeyDecoder decoder;
    if (Decode(decoder, -1, &key)) return key;
  }
}

int KeyReader::Next(int timeout_ms) {
  if (replay_size_ > 0) {
    int b = replay_[0];
    std::memmove(replay_, replay_ + 1, static_cast<std::size_t>(--replay_size_));
    return b;
  }
  if (after_replay_ != 0) {
    int answer = after_replay_;
    after_replay_ = 0;
    if (answer == KeySource::kFailed || timeout_ms >= 0) return answer;
  }
  return source_.Next(timeout_ms);
}

// Ahead of whatever is still to be read again.
void KeyReader::GiveBack(const unsigned char* bytes, int count) {
  if (count <= 0) return;
  if (count + replay_size_ > static_cast<int>(sizeof replay_)) return;  // cannot happen
  std::memmove(replay_ + count, replay_, static_cast<std::size_t>(replay_size_));
  std::memcpy(replay_, bytes, static_cast<std::size_t>(count));
  replay_size_ += count;
}

// Takes bytes while they may still be one of the table's strings. The
// longest string matched whole is the key, and what was taken past it is
// given back; where none matched, every byte is given back for the decoder.
KeyReader::Match KeyReader::MatchTable(KeyPress* key) {
  if (table_ == nullptr || table_->count == 0) return Match::kNone;
  unsigned char held[kMaxTermKeyLength];
  int size = 0;
  int best = -1;
  int best_size = 0;
  int timeout = -1;
  while (size < kMaxTermKeyLength) {
    int b = Next(timeout);
    if (b < 0) {
      after_replay_ = b;
      break;
    }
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
    return Match::kNone;
  }
  GiveBack(held + best_size, size - best_size);
  *key = table_->keys[best].press;
  // What the decoder makes of the same bytes: a key, or a report, ending
  // with them or before, leaves the string the key; so does the start of a
  // control string, which what follows could only make a reply.
  KeyDecoder decoder;
  for (int i = 0; i < best_size; ++i) {
    if (decoder.Feed(held[i]) != KeyDecoder::Step::kMore) return Match::kKey;
  }
  if (!decoder.InSequence()) return Match::kKey;
  return LongerSequence(decoder, key) ? Match::kKey : Match::kReport;
}

// The decoder needs more than the matched string: the bytes that follow in
// time and finish its sequence make the key. Where they make a report or no
// sequence, or none follow, the string stands and they are given back; a
// sequence too long to give back is no key typed after the string, and is
// read on as the decoder reads it: false where it was a report.
bool KeyReader::LongerSequence(KeyDecoder& decoder, KeyPress* key) {
  unsigned char past[kMaxTermKeyLength];
  int size = 0;
  for (;;) {
    if (size == static_cast<int>(sizeof past) ||
        size + replay_size_ >= static_cast<int>(sizeof replay_))
      return Decode(decoder, DelayFor(decoder), key);
    int b = Next(DelayFor(decoder));
    if (b < 0) {
      after_replay_ = b;
      break;
    }
    past[size++] = static_cast<unsigned char>(b);
    KeyDecoder::Step step = decoder.Feed(static_cast<unsigned char>(b));
    if (step == KeyDecoder::Step::kKey) {
      *key = decoder.key();
      return true;
    }
    if (step != KeyDecoder::Step::kMore) break;
  }
  GiveBack(past, size);
  return true;
}

// Goes on from whatever `decoder` has been fed; its first read waits
// `timeout`.
bool KeyReader::Decode(KeyDecoder& decoder, int timeout, KeyPress* key) {
  for (;;) {
    int b = Next(timeout);
    if (b == KeySource::kFailed) {
      *key = {-1, -1};
      return true;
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
        return true;
      }
      case KeyDecoder::Step::kKey:
        *key = decoder.key();
        return true;
      case KeyDecoder::Step::kSkip:
        return false;
    }
  }
}
