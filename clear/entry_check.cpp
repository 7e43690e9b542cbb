// Whether a final path names an entry of a directory itself, for logclear on Windows.

#include "clear/entry_check.h"

#include <cwchar>

bool IsEntryOfDirectory(const wchar_t* log, std::size_t log_size, const wchar_t* dir,
                        std::size_t dir_size, std::size_t capacity, const wchar_t* name,
                        NameEquals equals) {
  if (log_size == 0 || dir_size == 0 || log_size >= capacity || dir_size >= capacity) return false;
  if (dir[dir_size - 1] == L'\\') --dir_size;  // a volume's root ends in one
  std::size_t name_size = std::wcslen(name);
  if (log_size != dir_size + 1 + name_size || log[dir_size] != L'\\') return false;
  return equals(log, dir_size, dir, dir_size) &&
         equals(log + dir_size + 1, name_size, name, name_size);
}
