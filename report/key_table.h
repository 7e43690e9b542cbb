#pragma once

// Keys that give no character, and the console runtime's code pairs for them.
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

struct ExtendedCode {
  int lead;    // 0x00 or 0xE0
  int second;  // returned by the next read
};

// F1 to F12 by number.
constexpr Key FunctionKey(int n) { return static_cast<Key>(static_cast<int>(Key::kF1) + n - 1); }

ExtendedCode ExtendedKeyCode(Key key, unsigned modifiers);
