// logreport: the report's flow, top to bottom.

#include <cstdio>

#include "report/conflict_log.h"
#include "report/console_key.h"
#include "report/report_output.h"
#include "report/std_streams.h"

namespace {

// The low 8 bits alone, as the console program compared them: an extended
// key's lead code (0 or 0xE0) is never d, and -1 (no console) is 0xFF.
bool AsksForListing(int key) {
  int low = key & 0xFF;
  return low == 'd' || low == 'D';
}

// Whatever was written must be on the screen before the user is asked.
int WaitForKey(std::FILE* out) {
  std::fflush(out);
  return ReadKey();
}

}  // namespace

int RunReport() {
  PrepareStandardStreams();
  DiscardBufferedInput();
  std::FILE* out = StandardOutput();
  if (const ConflictTable* table = LoadConflictLog()) {
    WriteMessage(out, table->names);
    if (!AsksForListing(WaitForKey(out))) return 0;
    WriteListing(out, *table, StdoutListingStyle());
  }
  WaitForKey(out);
  return 0;
}

int main() { return RunReport(); }
