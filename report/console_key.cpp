// ReadKey: a key press's codes one at a time, as the console gives them.

#include "report/console_key.h"

namespace {

int held_code = -1;  // second code of the last extended key

}  // namespace

int ReadKey() {
  if (held_code >= 0) {
    int code = held_code;
    held_code = -1;
    return code;
  }
  KeyPress key = ReadKeyPress();
  held_code = key.second;
  return key.code;
}
