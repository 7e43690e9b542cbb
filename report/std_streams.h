#pragma once

#include <cstdio>

// Makes sure descriptors 0, 1 and 2 are open, so that nothing the program
// opens later can stand in for a standard stream, and that a write that
// cannot be done (a closed pipe, a file past its size limit) is an ignored
// failure rather than the end of the process.
void PrepareStandardStreams();

// Drops what the standard input stream holds in its own buffer, without
// reading and without touching the terminal's queue of typed-ahead keys.
void DiscardBufferedInput();

// What standard output is, for what it would make of the bytes of a name.
enum class OutputKind {
  kFileOrPipe,       // keeps every byte as it is
  kCodePageConsole,  // a Windows console: bytes from 0x80 up are letters
  kUtf8Terminal,     // a terminal, or a console in the UTF-8 code page
};
OutputKind StdoutKind();

// Standard output as the report writes to it, in text mode. A write that
// would block waits until it can go on, so nothing is dropped when standard
// output is non-blocking and its reader slow.
std::FILE* StandardOutput();
