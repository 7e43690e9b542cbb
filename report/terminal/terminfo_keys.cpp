// The only file that sees ncurses' terminfo interface. term.h defines
// macros such as `lines`, `columns` and `tab`, so it comes last, in a block
// of its own that the format keeps apart.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>

#include "report/terminal/term_keys.h"

// clang-format off
#include <curses.h>
#include <term.h>
// clang-format on

namespace {

// libtinfo is opened at the first key wait, not linked: a run that reads no
// key (no terminal, as the batch's scripts run it) maps the C library alone.
struct Terminfo {
  decltype(&::setupterm) setupterm;
  decltype(&::tigetstr) tigetstr;
  decltype(&::set_curterm) set_curterm;
  decltype(&::del_curterm) del_curterm;
  const char* const* strnames;
};

template <typename T>
bool Find(void* library, const char* name, T* symbol) {
  *symbol = reinterpret_cast<T>(dlsym(library, name));
  return *symbol != nullptr;
}

// Where ncurses is built without a tinfo library of its own, the same
// functions live in the curses library itself.
constexpr const char* kLibraries[] = {"libtinfo.so.6", "libtinfow.so.6", "libncursesw.so.6",
                                      "libncurses.so.6"};

bool OpenTerminfo(Terminfo& t) {
  for (const char* name : kLibraries) {
    void* library = dlopen(name, RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) continue;
    if (Find(library, "setupterm", &t.setupterm) && Find(library, "tigetstr", &t.tigetstr) &&
        Find(library, "set_curterm", &t.set_curterm) &&
        Find(library, "del_curterm", &t.del_curterm) && Find(library, "strnames", &t.strnames))
      return true;
    dlclose(library);
  }
  return false;
}

}  // namespace

// setupterm with an error return prints nothing; it reads the entry and
// asks the terminal for its mode and size, and changes neither.
bool LoadTerminfoKeys(const char* term, int fd, TermKeyTable& table) {
  table.count = 0;
  static Terminfo t;
  static const bool opened = OpenTerminfo(t);
  int error = 0;
  if (!opened || t.setupterm(term, fd, &error) != OK) return false;
  for (int i = 0; t.strnames[i] != nullptr; ++i) {
    const char* name = t.strnames[i];
    // kmous is the start of a mouse report, not a key.
    if (name[0] != 'k' || std::strcmp(name, "kmous") == 0) continue;
    // Absent, a null pointer; not a string capability, (char*)-1.
    char* value = t.tigetstr(name);
    if (value == nullptr || reinterpret_cast<std::intptr_t>(value) == -1) continue;
    AddTermKey(table, name, value);
  }
  t.del_curterm(t.set_curterm(nullptr));
  return true;
}
