// The terminal's key mode, the equivalent of console mode 0.
#pragma once

// The terminal's key mode, the equivalent of console mode 0: no echo, no line
// editing, no signal keys, no flow control, Enter as CR. Entered once, at the
// first key wait, it lasts until the program ends, when the user's mode is
// put back; also when a signal ends the program, and while it is stopped.
// The mode is written while the program is in the foreground; from the
// background only the user's mode over the key mode, which a shell may have
// kept as its own: any other write there would take the place of the shell's.

// Puts the terminal `terminal` in the key mode, unless it is already; false when
// its mode cannot be read, and then nothing is changed. The user's mode
// comes back at exit. Called from the background, it only notes the key
// mode, which a later call in the foreground (or a continue there) writes.
// Not safe in a signal handler.
bool EnterKeyMode(int terminal);

// Whether the program may read the terminal given to EnterKeyMode without
// job control stepping in: it is in the terminal's foreground, or the
// terminal is not its controlling one.
bool InForeground();
