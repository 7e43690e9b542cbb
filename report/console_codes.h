// KeyPress and the console's codes for a key press.
#pragma once

// The console's codes for a key press: a character, or one of the code pairs
// of the keys that give none, with their Shift, Ctrl and Alt forms.

// What one key press gives: ReadKey returns `code`, and `second`, where it
// is not -1, at its next call.
struct KeyPress {
  int code;    // 0 to 255, or -1 when the console cannot be read
  int second;  // an extended key's second code, or -1
};

// Keys that give no character. A key here has its row of code pairs in
// console_codes.cpp, and each reading of a platform's keys names it where
// it knows it: the ECMA-48 decoder (TildeKey, LetterKey in
// terminal/key_decoder.cpp), the terminfo names (kNamedKeys in
// terminal/term_keys.cpp) and the Windows virtual keys (KeyOf in
// console_key_win32.cpp).
enum class Key {
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kPageUp,
  kPageDown,
  kInsert,
  kDelete,
  kCenter,
  kTab,
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kNul,  // Ctrl-@ (Ctrl-2)
  kUnknown,
};

enum Modifier : unsigned { kShift = 1, kAlt = 2, kCtrl = 4 };

// F1 to F12 by number.
constexpr Key FunctionKey(int n) { return static_cast<Key>(static_cast<int>(Key::kF1) + n - 1); }

// The pair of `key` with `modifiers`: a lead code of 0x00 or 0xE0, and the
// second code.
KeyPress ExtendedKeyCode(Key key, unsigned modifiers);
