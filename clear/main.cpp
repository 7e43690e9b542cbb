// logclear: deletes the conflict log of the current directory, silently.

#include "clear/remove_log.h"
#include "common/log_name.h"

// Arguments are ignored, the outcome is not reported: the batch runs this
// only to start afresh.
int main() {
  RemoveLog(kLogFileName);
  return 0;
}
