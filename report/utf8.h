// The one UTF-8 decoder, for the listing and the keys.
#pragma once

// What a valid UTF-8 character that begins with `lead` still needs: how many
// continuation bytes, and the range the first of them must lie in (which
// rules out overlong forms, surrogates and code points past U+10FFFF);
// later ones lie in 0x80-0xBF. No continuations: `lead` begins no character.
struct Utf8Lead {
  int continuations;
  unsigned char low, high;
};

constexpr Utf8Lead Utf8LeadOf(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF};
  if (lead == 0xE0) return {2, 0xA0, 0xBF};
  if (lead == 0xED) return {2, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {2, 0x80, 0xBF};
  if (lead == 0xF0) return {3, 0x90, 0xBF};
  if (lead == 0xF4) return {3, 0x80, 0x8F};
  if (lead >= 0xF1 && lead <= 0xF3) return {3, 0x80, 0xBF};
  return {0, 0, 0};
}

// Decodes one UTF-8 character a byte at a time, holding its bytes. What a
// broken character becomes is the caller's: the listing shows every byte it
// held, the key decoder gives back the byte that broke it.
class Utf8Decoder {
 public:
  enum class Step {
    kMore,    // the byte is held; the character needs more
    kDone,    // the byte completed point()
    kBroken,  // the byte continues no character here, and is not held
  };

  // Begins a character with `lead`; false, holding nothing, where it begins
  // none.
  bool Begin(unsigned char lead) {
    Utf8Lead l = Utf8LeadOf(lead);
    size_ = need_ = 0;
    if (l.continuations == 0) return false;
    need_ = l.continuations;
    low_ = l.low;
    high_ = l.high;
    point_ = lead & (0x7Fu >> (need_ + 1));  // the lead's value bits
    bytes_[size_++] = lead;
    return true;
  }

  Step Add(unsigned char byte) {
    if (byte < low_ || byte > high_) return Step::kBroken;
    bytes_[size_++] = byte;
    point_ = (point_ << 6) | (byte & 0x3Fu);
    low_ = 0x80;
    high_ = 0xBF;
    return --need_ > 0 ? Step::kMore : Step::kDone;
  }

  // A character begun and not yet done.
  bool Pending() const { return need_ > 0; }
  void Clear() { size_ = need_ = 0; }
  unsigned long point() const { return point_; }
  const unsigned char* bytes() const { return bytes_; }
  int size() const { return size_; }

 private:
  unsigned char bytes_[4] = {};
  int size_ = 0;
  int need_ = 0;
  unsigned char low_ = 0x80, high_ = 0xBF;
  unsigned long point_ = 0;
};
