// ReportMessage: the report's message as the tests expect it.
#pragma once

#include <string>

// The report message for `count` names, with `eol` for each line break as the
// program's output carries it.
inline std::string ReportMessage(const std::string& count, const std::string& eol = "\n") {
  return eol + "---" + eol + count +
         " PCX files that the batch wanted to create did already exist. Their names are in "
         "convbatch.log. Press 'D' to display this log now, all other keys exit." +
         eol;
}
