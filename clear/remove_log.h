// RemoveLog: the removal of the log, one source file per platform.
#pragma once

// Removes the named file and nothing else: never a directory, and a link
// rather than what it points to. Failures are the caller's to ignore.
void RemoveLog(const char* name);
