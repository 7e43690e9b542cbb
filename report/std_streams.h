// The standard streams as the report uses them, one source file per platform.
#pragma once

#include <cstdio>

#include "report/listing_writer.h"

// Makes sure descriptors 0, 1 and 2 are open, so that nothing the program
// opens later can stand in for a standard stream, and that a write that
// cannot be done (a closed pipe, a file past its size limit) is an ignored
// failure rather than the end of the process.
void PrepareStandardStreams();

// Drops what the standard input stream holds in its own buffer, without
// reading and without touching the terminal's queue of typed-ahead keys.
void DiscardBufferedInput();

// How the listing must be shown for what standard output is: raw to a file
// or pipe, for a code-page console, or for a UTF-8 terminal or console.
ListingStyle StdoutListingStyle();

// Standard output as the report writes to it, in text mode. A write that
// would block waits until it can go on, so nothing is dropped when standard
// output is non-blocking and its reader slow.
std::FILE* StandardOutput();
