// ReadKey, the unechoed single-keystroke read, and the platform's side of it.
#pragma once

#include "report/console_codes.h"

// Waits for one key press on the console, without echo and without Enter,
// and returns its code: a character 1 to 255, or the lead code (0 or 0xE0)
// of an extended key, whose second code the next call returns at once.
// Returns -1 at once when there is no console to read.
//
// The first call switches the keyboard to the console's mode 0, and it stays
// so until the program ends, when the mode it had is put back: keys pressed
// between two waits are neither echoed nor signals.
int ReadKey();

// The platform's side: waits for one key press on the console, in mode 0.
KeyPress ReadKeyPress();
