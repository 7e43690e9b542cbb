// Holds a file open as another Windows program would, so that the tests can
// see what the programs do with a log whose sharing the holder chose.
//   hold_open FILE SHARE READY RELEASE
// Opens FILE for reading and writing, sharing what SHARE names (r, w and d
// for read, write and delete; "-" for nothing), creates the file READY, and
// keeps the handle until the file RELEASE exists, at most 30 seconds.
// Exits with 1 when FILE cannot be opened.

#include <windows.h>

#include <cstring>

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  DWORD share = 0;
  if (std::strchr(argv[2], 'r')) share |= FILE_SHARE_READ;
  if (std::strchr(argv[2], 'w')) share |= FILE_SHARE_WRITE;
  if (std::strchr(argv[2], 'd')) share |= FILE_SHARE_DELETE;
  HANDLE held = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 1;
  HANDLE ready = CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
  for (int i = 0; i < 3000 && GetFileAttributesA(argv[4]) == INVALID_FILE_ATTRIBUTES; ++i)
    Sleep(10);
  CloseHandle(held);
  return 0;
}
