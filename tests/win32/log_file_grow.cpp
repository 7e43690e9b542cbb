// Reads convbatch.log, which it writes first, through the program's own
// LogFile while a second handle appends to it after the first read, as the
// batch may: the bytes read must be exactly the log's at opening. Prints
// how many were read; exits 0 when they are those, 1 when not, 2 on a
// failure of its own.

#include <windows.h>

#include <cstdio>
#include <string>

#include "report/log_file.h"

namespace {

bool WriteAll(HANDLE file, const std::string& bytes) {
  DWORD written = 0;
  return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

std::string Names(const char* name, std::size_t size) {
  std::string bytes;
  for (int i = 0; bytes.size() < size; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "%s_%05d.pcx\r\n", name, i);
    bytes += line;
  }
  return bytes;
}

}  // namespace

int main() {
  const std::string log = Names("image", 100000);  // above one 64 KiB read
  HANDLE create = CreateFileA("convbatch.log", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (create == INVALID_HANDLE_VALUE || !WriteAll(create, log)) return 2;
  CloseHandle(create);

  LogFile file;
  if (!file.Open("convbatch.log")) return 2;
  static char buffer[std::size_t{64} * 1024];
  std::string read;
  Chunk chunk = file.Read(buffer, sizeof buffer, false);
  read.append(buffer, static_cast<std::size_t>(chunk.size));

  HANDLE append = CreateFileA("convbatch.log", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (append == INVALID_HANDLE_VALUE || !WriteAll(append, Names("grown", 70000))) return 2;
  CloseHandle(append);

  for (int reads = 0; reads < 100 && chunk.size > 0; ++reads) {
    chunk = file.Read(buffer, sizeof buffer, false);
    read.append(buffer, static_cast<std::size_t>(chunk.size));
  }
  std::printf("read %u bytes of the %u at opening\n", static_cast<unsigned>(read.size()),
              static_cast<unsigned>(log.size()));
  return read == log ? 0 : 1;
}
