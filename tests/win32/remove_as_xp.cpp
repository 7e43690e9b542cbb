// Removes convbatch.log in the current directory as logclear.exe does on a
// Windows whose KERNEL32 lacks Vista's calls (XP), whatever Windows this is.

#include "clear/remove_log_win32.h"
#include "common/log_name.h"

int main() {
  RemoveLogAsOnXp(kLogFileName);
  return 0;
}
