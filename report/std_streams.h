#pragma once

// Makes sure descriptors 0, 1 and 2 are open, so that nothing the program
// opens later can stand in for a standard stream, and that writing to a
// closed pipe is an ignored failure rather than the end of the process.
void PrepareStandardStreams();

// Drops what the standard input stream holds in its own buffer, without
// reading and without touching the terminal's queue of typed-ahead keys.
void DiscardBufferedInput();

// Whether standard output is a terminal or console, which would obey
// control bytes written to it.
bool StdoutIsTerminal();
