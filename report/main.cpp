#include <cstdio>

#include "report/conflict_log.h"
#include "report/console_key.h"
#include "report/report_output.h"
#include "report/std_streams.h"

namespace {

bool AsksForListing(int key) {
  int low = key & 0xFF;
  return low == 'd' || low == 'D';
}

// Whatever was written must be on the screen before the user is asked.
int WaitForKey() {
  std::fflush(stdout);
  return ReadKey();
}

}  // namespace

int RunReport() {
  PrepareStandardStreams();
  DiscardBufferedInput();
  if (const ConflictTable* table = LoadConflictLog()) {
    WriteMessage(stdout, table->names);
    if (!AsksForListing(WaitForKey())) return 0;
    WriteListing(stdout, *table, StdoutIsTerminal());
  }
  WaitForKey();
  return 0;
}

int main() { return RunReport(); }
