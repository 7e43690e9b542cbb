// The only file that sees ncurses' terminfo interface: term.h, included
// last, defines macros such as `lines`, `columns` and `tab`.
#include <curses.h>
#include <term.h>

#include <cstdint>
#include <cstring>

#include "report/term_keys.h"

// setupterm with an error return prints nothing; it reads the entry and
// asks the terminal for its mode and size, and changes neither.
bool LoadTerminfoKeys(const char* term, int fd, TermKeyTable& table) {
  table.count = 0;
  int error = 0;
  if (setupterm(term, fd, &error) != OK) return false;
  for (int i = 0; strnames[i] != nullptr; ++i) {
    const char* name = strnames[i];
    // kmous is the start of a mouse report, not a key.
    if (name[0] != 'k' || std::strcmp(name, "kmous") == 0) continue;
    // Absent, a null pointer; not a string capability, (char*)-1.
    char* value = tigetstr(name);
    if (value == nullptr || reinterpret_cast<std::intptr_t>(value) == -1) continue;
    AddTermKey(table, name, value);
  }
  del_curterm(cur_term);
  return true;
}
