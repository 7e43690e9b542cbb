// The Windows removal of the log as on XP, for that way's own test.
#pragma once

// Removes the named file as RemoveLog does on a Windows whose KERNEL32
// lacks Vista's calls (XP), whatever this one has: that way's own test.
void RemoveLogAsOnXp(const char* name);
