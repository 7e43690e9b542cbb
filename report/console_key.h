#pragma once

// Waits for one key press on the console, without echo and without Enter,
// and returns its code: a character 1 to 255, or the lead code (0 or 0xE0)
// of an extended key, whose second code the next call returns at once.
// Returns -1 at once when there is no console to read.
int ReadKey();

struct KeyPress {
  int code;    // 0 to 255, or -1 when the console cannot be read
  int second;  // the extended pair's second code, or -1
};

// The platform's side: waits for one key press on the console, in the
// console's mode 0, and puts the mode back.
KeyPress ReadKeyPress();
