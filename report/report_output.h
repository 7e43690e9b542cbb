// The report's two writes: the message with the count, and the listing.
#pragma once

#include <cstdint>
#include <cstdio>

#include "report/conflict_log.h"
#include "report/listing_writer.h"

void WriteMessage(std::FILE* out, std::int64_t names);

// Every entry as it was read, zero bytes included; at a terminal or console,
// with the bytes it would obey or hide made visible.
void WriteListing(std::FILE* out, const ConflictTable& table, ListingStyle style);
