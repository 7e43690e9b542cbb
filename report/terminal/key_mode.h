// The terminal's key mode, the equivalent of console mode 0.
#pragma once

// The terminal's key mode, the equivalent of console mode 0: no echo, no line
// editing, no signal keys, no flow control, Enter as CR. Entered once, at the
// first key wait, it lasts until the program ends, when the user's mode is
// put back; also when a signal ends the program, and while it is stopped.
// The mode is written only while the program is in the foreground: from the
// background a write would take the place of the shell's mode.

// Puts the terminal `terminal` in the key mode, unless it is already; false when
// its mode cannot be read, and then nothing is changed. The user's mode
// comes back at exit.
bool EnterKeyMode(int terminal);
