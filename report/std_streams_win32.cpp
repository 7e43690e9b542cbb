// The standard streams on Windows: the C runtime's own, in text mode.

#include <windows.h>

#include <cstdio>

#include "report/std_streams.h"

// The log is opened as a handle, never as a runtime descriptor, so it cannot
// take the place of a missing standard stream; and Windows has no SIGPIPE.
void PrepareStandardStreams() {}

// The Windows runtime defines fflush on an input stream as dropping its buffer.
void DiscardBufferedInput() { std::fflush(stdin); }

// The output code page is the console's state, not a setting of ours.
ListingStyle StdoutListingStyle() {
  DWORD mode;
  if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) == 0) return ListingStyle::kRaw;
  return GetConsoleOutputCP() == CP_UTF8 ? ListingStyle::kUtf8Terminal
                                         : ListingStyle::kCodePageConsole;
}

// Windows writes to a console or pipe block until done.
std::FILE* StandardOutput() { return stdout; }
