// TermKeyTable: the key strings of $TERM's terminfo entry.
#pragma once

#include "report/console_codes.h"

// The key strings of the terminal that $TERM names, from its terminfo entry,
// and the console code each gives. Only strings of two bytes and more: a
// single byte stays a character.
constexpr int kMaxTermKeys = 256;
constexpr int kMaxTermKeyLength = 16;

struct TermKey {
  unsigned char bytes[kMaxTermKeyLength];
  int length;
  KeyPress press;  // what the console gives for it
  bool named;      // its code comes from its capability's name (an arrow, F1, ...)
};

struct TermKeyTable {
  TermKey keys[kMaxTermKeys];
  int count = 0;
};

// Adds the string of the terminfo capability `name` (kcuu1, kf1, ...) to
// `table`. The code is the console key the name stands for, where it stands
// for one; else the key that the ECMA-48 reading of the same bytes names;
// else an unknown key. A string already in the table keeps the name that
// gives a console key, or else the one added first.
void AddTermKey(TermKeyTable& table, const char* name, const char* bytes);

// Fills `table` from the terminfo entry of `term` as seen from the terminal
// `fd`; false, with the table empty, where there is no such entry.
bool LoadTerminfoKeys(const char* term, int fd, TermKeyTable& table);
