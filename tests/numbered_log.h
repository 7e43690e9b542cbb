// NumberedLog: a conflict log of numbered names.
#pragma once

#include <string>

// A log of `lines` names, image1.pcx on, each line ending with `log_eol`.
// `listing`, where given, gets what the program lists of it: the first 999
// names, each ending with `listing_eol`.
inline std::string NumberedLog(int lines, std::string* listing = nullptr,
                               const std::string& log_eol = "\r\n",
                               const std::string& listing_eol = "\n") {
  std::string log;
  for (int i = 1; i <= lines; ++i) {
    std::string name = "image" + std::to_string(i) + ".pcx";
    log += name + log_eol;
    if (listing != nullptr && i <= 999) *listing += name + listing_eol;
  }
  return log;
}
