// Removing the log where there is POSIX: unlink.

#include <unistd.h>

#include "clear/remove_log.h"

// unlink, not remove(): remove() would take an empty directory of that name.
void RemoveLog(const char* name) { unlink(name); }
