#include <windows.h>

#include "clear/remove_log.h"

// DeleteFileA leaves a read-only file and a directory where they are.
void RemoveLog(const char* name) { DeleteFileA(name); }
