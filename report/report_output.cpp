// The report message and the listing, written to standard output.

#include "report/report_output.h"

#include <cinttypes>

void WriteMessage(std::FILE* out, std::int64_t names) {
  std::fprintf(out,
               "\n---\n%" PRId64
               " PCX files that the batch wanted to create did already exist. Their names are in "
               "convbatch.log. Press 'D' to display this log now, all other keys exit.\n",
               names);
}

void WriteListing(std::FILE* out, const ConflictTable& table, ListingStyle style) {
  // One writer serves the whole table, so a UTF-8 character split between two entries is still
  // joined; its destructor calls Finish, which writes any bytes held after the last entry.
  ListingWriter writer(out, style);
  for (int i = 0; i < table.count; ++i) writer.Write(table.entries[i], table.lengths[i]);
}
