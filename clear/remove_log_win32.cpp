#include <windows.h>

#include "clear/entry_check.h"
#include "clear/remove_log.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kPathSize = 32768;

wchar_t log_path[kPathSize];
wchar_t dir_path[kPathSize];
wchar_t wide_name[MAX_PATH];

bool OrdinalIgnoringCase(const wchar_t* a, std::size_t a_size, const wchar_t* b,
                         std::size_t b_size) {
  return CompareStringOrdinal(a, static_cast<int>(a_size), b, static_cast<int>(b_size), TRUE) ==
         CSTR_EQUAL;
}

// The NT form of the path, which every volume has; the DOS form fails on
// some (RAM disks, WinFsp, a drive letter from DefineDosDevice).
std::size_t FinalPath(HANDLE h, wchar_t* path) {
  if (h == INVALID_HANDLE_VALUE) return 0;
  return GetFinalPathNameByHandleW(h, path, kPathSize, FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
}

}  // namespace

// As DeleteFileA, a read-only file, a directory and a file held open
// without delete sharing stay where they are, and a link goes rather than
// its target; but the deletion goes through the handle that was checked.
// Wine follows a Linux link even for a handle opened on the link, and would
// delete its target: the check leaves such a link in place.
void RemoveLog(const char* name) {
  if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide_name, MAX_PATH) == 0) return;
  HANDLE log = CreateFileW(wide_name, DELETE, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (log == INVALID_HANDLE_VALUE) return;
  HANDLE dir = CreateFileW(L".", FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (IsEntryOfDirectory(log_path, FinalPath(log, log_path), dir_path, FinalPath(dir, dir_path),
                         kPathSize, wide_name, OrdinalIgnoringCase)) {
    FILE_DISPOSITION_INFO dispose = {TRUE};
    SetFileInformationByHandle(log, FileDispositionInfo, &dispose, sizeof dispose);
  }
  if (dir != INVALID_HANDLE_VALUE) CloseHandle(dir);
  CloseHandle(log);
}
