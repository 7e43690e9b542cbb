// Runs a program in the console it runs in, for the tests, and reports what
// the program left there:
//   console_run STATE [-i IN] [-o OUT] PROGRAM [ARG...]
// The program's standard input and output may come from IN and go to OUT.
// Once it has ended, STATE holds "before MODE", "status CODE" and
// "after MODE" (the input mode of CONIN$ before the program started and
// after it ended, and its exit status) and "cp CODEPAGE" (the console's
// output code page) a line each, then the screen buffer's characters in
// UTF-8, a line for each row with its trailing blanks cut. Control
// events (Ctrl-C, Ctrl-Break) are the program's: this one carries on.
// While the program runs, a file "probe" made in the current directory
// asks for CONIN$'s input mode at that moment: it is written to
// "probe.mode", and "probe" removed.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

BOOL WINAPI CarryOn(DWORD) { return TRUE; }

HANDLE Open(const char* name, bool write) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileA(name, write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING, 0, nullptr);
}

std::string InputMode() {
  HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  bool ok = in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode);
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  return ok ? std::to_string(mode) : "none";
}

void WriteScreen(std::FILE* out) {
  HANDLE screen =
      CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (screen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &info)) return;
  static wchar_t row[4096];
  static char utf8[4 * 4096];
  SHORT width = info.dwSize.X < 4096 ? info.dwSize.X : 4096;
  for (SHORT y = 0; y < info.dwSize.Y; ++y) {
    DWORD n = 0;
    ReadConsoleOutputCharacterW(screen, row, static_cast<DWORD>(width), COORD{0, y}, &n);
    while (n > 0 && row[n - 1] == L' ') --n;
    int size = WideCharToMultiByte(CP_UTF8, 0, row, static_cast<int>(n), utf8, sizeof utf8, nullptr,
                                   nullptr);
    std::fwrite(utf8, 1, static_cast<std::size_t>(size), out);
    std::fputc('\n', out);
  }
  CloseHandle(screen);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const char* state = argv[1];
  int at = 2;
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (; at + 1 < argc && argv[at][0] == '-'; at += 2) {
    if (std::strcmp(argv[at], "-i") == 0) start.hStdInput = Open(argv[at + 1], false);
    if (std::strcmp(argv[at], "-o") == 0) start.hStdOutput = Open(argv[at + 1], true);
  }
  if (at >= argc) return 2;
  std::string command;
  for (int i = at; i < argc; ++i) {
    if (!command.empty()) command += ' ';
    command += std::strchr(argv[i], ' ') ? "\"" + std::string(argv[i]) + "\"" : argv[i];
  }
  SetConsoleCtrlHandler(CarryOn, TRUE);
  std::string before = InputMode();
  PROCESS_INFORMATION process;
  DWORD status = 255;
  if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                     &process)) {
    while (WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT) {
      if (GetFileAttributesA("probe") == INVALID_FILE_ATTRIBUTES) continue;
      std::FILE* probe = std::fopen("probe.part", "wb");
      if (probe == nullptr) continue;
      std::fprintf(probe, "%s\n", InputMode().c_str());
      std::fclose(probe);
      MoveFileExA("probe.part", "probe.mode", MOVEFILE_REPLACE_EXISTING);
      DeleteFileA("probe");
    }
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  std::string after = InputMode();
  std::string partial = std::string(state) + ".part";
  std::FILE* out = std::fopen(partial.c_str(), "wb");
  if (out == nullptr) return 1;
  std::fprintf(out, "before %s\nstatus %lu\nafter %s\ncp %u\n", before.c_str(),
               static_cast<unsigned long>(status), after.c_str(), GetConsoleOutputCP());
  WriteScreen(out);
  std::fclose(out);
  // Whole or not at all, for a test that waits for it.
  MoveFileExA(partial.c_str(), state, MOVEFILE_REPLACE_EXISTING);
  return 0;
}
