#pragma once

#include <cstdint>
#include <cstdio>

#include "report/conflict_log.h"

void WriteMessage(std::FILE* out, std::int64_t names);

// Every entry as it was read; on a terminal, with control bytes made visible.
void WriteListing(std::FILE* out, const ConflictTable& table, bool to_terminal);
