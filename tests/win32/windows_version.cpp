// Prints the version that Windows reports to this program, as "5.1": how a
// test sees which Windows a Wine prefix gives a program's name.

#include <windows.h>

#include <cstdio>

int main() {
  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExA(&version)) return 2;
  std::printf("%lu.%lu\n", version.dwMajorVersion, version.dwMinorVersion);
  return 0;
}
