#pragma once

// Waits for one key press on the console, without echo and without Enter,
// and returns its code: a character 1 to 255, or the lead code (0 or 0xE0)
// of an extended key, whose second code the next call returns at once.
// Returns -1 at once when there is no console to read.
//
// The first call switches the keyboard to the console's mode 0, and it stays
// so until the program ends, when the mode it had is put back: keys pressed
// between two waits are neither echoed nor signals.
int ReadKey();

struct KeyPress {
  int code;    // 0 to 255, or -1 when the console cannot be read
  int second;  // the extended pair's second code, or -1
};

// The platform's side: waits for one key press on the console, in mode 0.
KeyPress ReadKeyPress();
