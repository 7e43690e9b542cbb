// The conflict log's name, shared by both programs.
#pragma once

// The conflict log, relative to the current directory of each program.
constexpr char kLogFileName[] = "convbatch.log";
