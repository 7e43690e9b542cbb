#include <windows.h>

#include <cstdio>

#include "report/std_streams.h"

// The log is opened as a handle, never as a runtime descriptor, so it cannot
// take the place of a missing standard stream; and Windows has no SIGPIPE.
void PrepareStandardStreams() {}

// The Windows runtime defines fflush on an input stream as dropping its buffer.
void DiscardBufferedInput() { std::fflush(stdin); }

bool StdoutIsTerminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}
