#include <windows.h>

#include <cstring>

#include "clear/remove_log.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kPathSize = 32768;

char log_path[kPathSize];
char dir_path[kPathSize];

bool FinalPath(HANDLE h, char* path) {
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = GetFinalPathNameByHandleA(h, path, kPathSize, FILE_NAME_NORMALIZED);
  return n > 0 && n < kPathSize;
}

// Whether `log` is the entry `name` of the directory `dir` itself, and not
// what a link there leads to: Wine follows a Linux link even for a handle
// opened on the link, and would delete its target.
bool IsEntryOf(HANDLE log, HANDLE dir, const char* name) {
  if (!FinalPath(log, log_path) || !FinalPath(dir, dir_path)) return false;
  std::size_t n = std::strlen(dir_path);
  if (n > 0 && dir_path[n - 1] == '\\') --n;
  if (n + 1 + std::strlen(name) >= kPathSize) return false;
  dir_path[n] = '\\';
  std::strcpy(dir_path + n + 1, name);
  return lstrcmpiA(dir_path, log_path) == 0;
}

}  // namespace

// As DeleteFileA, a read-only file, a directory and a file held open
// without delete sharing stay where they are, and a link goes rather than
// its target; but the deletion goes through the handle that was checked.
void RemoveLog(const char* name) {
  HANDLE log = CreateFileA(name, DELETE, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (log == INVALID_HANDLE_VALUE) return;
  HANDLE dir = CreateFileA(".", FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (IsEntryOf(log, dir, name)) {
    FILE_DISPOSITION_INFO dispose = {TRUE};
    SetFileInformationByHandle(log, FileDispositionInfo, &dispose, sizeof dispose);
  }
  if (dir != INVALID_HANDLE_VALUE) CloseHandle(dir);
  CloseHandle(log);
}
