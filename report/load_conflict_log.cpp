// LoadConflictLog: the log of the current directory, opened as a file and
// read by the text rules; the one place where the loader meets the disk.

#include "common/log_name.h"
#include "report/conflict_log.h"
#include "report/log_file.h"

namespace {

ConflictTable loaded;

}  // namespace

const ConflictTable* LoadConflictLog() {
  LogFile log;
  if (!log.Open(kLogFileName)) return nullptr;
  ReadConflictLog(log, loaded);
  return &loaded;
}
