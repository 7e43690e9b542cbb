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
