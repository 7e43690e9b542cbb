// Removing the log on Windows: through a checked handle where KERNEL32 has
// Vista's calls, by name with DeleteFileA where it does not (XP).

#include "clear/remove_log_win32.h"

#include <windows.h>

#include "clear/entry_check.h"
#include "clear/remove_log.h"

namespace {

// Vista's calls and constants, which the headers keep out of an XP build:
// looked up at run time, so that XP's loader finds no import it lacks.
using GetFinalPathNameByHandleWFn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
using CompareStringOrdinalFn = int(WINAPI*)(LPCWSTR, int, LPCWSTR, int, BOOL);
using SetFileInformationByHandleFn = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
constexpr DWORD kFileNameNormalized = 0x0;
constexpr DWORD kVolumeNameNt = 0x2;
constexpr int kFileDispositionInfo = 4;  // of FILE_INFO_BY_HANDLE_CLASS
constexpr int kCstrEqual = 2;
struct FileDispositionInfo {
  BOOLEAN delete_file;
};

struct VistaCalls {
  GetFinalPathNameByHandleWFn get_final_path = nullptr;
  CompareStringOrdinalFn compare_ordinal = nullptr;
  SetFileInformationByHandleFn set_information = nullptr;
  bool present() const { return get_final_path && compare_ordinal && set_information; }
};

template <typename Fn>
Fn Find(HMODULE kernel, const char* name) {
  // Through void (*)(), the one function type a cast to any other is meant for.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(kernel, name)));
}

// By the calls' presence, never by the version Windows reports: Wine at
// "winxp" still has them, and a shim may report any version.
VistaCalls FindVistaCalls() {
  VistaCalls calls;
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return calls;
  calls.get_final_path = Find<GetFinalPathNameByHandleWFn>(kernel, "GetFinalPathNameByHandleW");
  calls.compare_ordinal = Find<CompareStringOrdinalFn>(kernel, "CompareStringOrdinal");
  calls.set_information = Find<SetFileInformationByHandleFn>(kernel, "SetFileInformationByHandle");
  return calls;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kPathSize = 32768;

wchar_t log_path[kPathSize];
wchar_t dir_path[kPathSize];
wchar_t wide_name[MAX_PATH];
CompareStringOrdinalFn compare_ordinal;  // IsEntryOfDirectory takes a plain function

bool OrdinalIgnoringCase(const wchar_t* a, std::size_t a_size, const wchar_t* b,
                         std::size_t b_size) {
  return compare_ordinal(a, static_cast<int>(a_size), b, static_cast<int>(b_size), TRUE) ==
         kCstrEqual;
}

// The NT form of the path, which every volume has; the DOS form fails on
// some (RAM disks, WinFsp, a drive letter from DefineDosDevice).
std::size_t FinalPath(const VistaCalls& calls, HANDLE h, wchar_t* path) {
  if (h == INVALID_HANDLE_VALUE) return 0;
  return calls.get_final_path(h, path, kPathSize, kFileNameNormalized | kVolumeNameNt);
}

// As DeleteFileA, a read-only file, a directory and a file held open
// without delete sharing stay where they are, and a link goes rather than
// its target; but the deletion goes through the handle that was checked.
// Wine follows a Linux link even for a handle opened on the link, and would
// delete its target: the check leaves such a link in place.
void RemoveCheckedEntry(const char* name, const VistaCalls& calls) {
  if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide_name, MAX_PATH) == 0) return;
  HANDLE log = CreateFileW(wide_name, DELETE, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (log == INVALID_HANDLE_VALUE) return;
  HANDLE dir = CreateFileW(L".", FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  compare_ordinal = calls.compare_ordinal;
  if (IsEntryOfDirectory(log_path, FinalPath(calls, log, log_path), dir_path,
                         FinalPath(calls, dir, dir_path), kPathSize, wide_name,
                         OrdinalIgnoringCase)) {
    FileDispositionInfo dispose = {TRUE};
    calls.set_information(log, kFileDispositionInfo, &dispose, sizeof dispose);
  }
  if (dir != INVALID_HANDLE_VALUE) CloseHandle(dir);
  CloseHandle(log);
}

// XP makes no symbolic links to files: a reparse point at a file's name
// there is a filter's (single-instance store, storage management), and
// DeleteFileA removes the entry itself, never what a link leads to
// (Microsoft's reference: a symbolic link is deleted, not its target). A
// junction is a directory, which it never removes.
void RemoveByName(const char* name) { DeleteFileA(name); }

void RemoveLogWith(const char* name, const VistaCalls& calls) {
  if (calls.present()) {
    RemoveCheckedEntry(name, calls);
  } else {
    RemoveByName(name);
  }
}

}  // namespace

void RemoveLog(const char* name) { RemoveLogWith(name, FindVistaCalls()); }

void RemoveLogAsOnXp(const char* name) { RemoveLogWith(name, VistaCalls{}); }
