// logclear.exe's decision, on Linux: the log's handle is deleted through
// only when its final path is the current directory's with \convbatch.log
// after it.

#include "clear/entry_check.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <string>

namespace {

// Ordinal, ignoring case, as CompareStringOrdinal compares with its last
// argument TRUE.
bool OrdinalIgnoringCase(const wchar_t* a, std::size_t a_size, const wchar_t* b,
                         std::size_t b_size) {
  if (a_size != b_size) return false;
  for (std::size_t i = 0; i < a_size; ++i)
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  return true;
}

TEST(EntryCheck, TheLogIsTheEntryOfTheDirectory) {
  constexpr std::size_t kCapacity = 64;
  const std::wstring dir = L"\\Device\\HarddiskVolume2\\Users\\batch\\out";
  const struct {
    const char* label;
    std::wstring log, dir;
    std::size_t log_size, dir_size;  // as GetFinalPathNameByHandleW returned them
    bool entry;
  } cases[] = {
      {"the entry", dir + L"\\convbatch.log", dir, 0, 0, true},
      {"equal but for case", L"\\Device\\HarddiskVolume2\\USERS\\Batch\\OUT\\ConvBatch.LOG", dir, 0,
       0, true},
      {"a root directory, which ends in a backslash", L"\\Device\\ImDisk0\\convbatch.log",
       L"\\Device\\ImDisk0\\", 0, 0, true},
      {"a link's target elsewhere", L"\\Device\\HarddiskVolume2\\elsewhere\\convbatch.log", dir, 0,
       0, false},
      {"a target of another name", dir + L"\\other.log", dir, 0, 0, false},
      {"in a directory below", dir + L"\\sub\\convbatch.log", dir, 0, 0, false},
      {"a longer name", dir + L"\\convbatch.log2", dir, 0, 0, false},
      {"another volume", L"\\Device\\HarddiskVolume3\\Users\\batch\\out\\convbatch.log", dir, 0, 0,
       false},
      {"the log's path too long for the buffer", dir + L"\\convbatch.log", dir, kCapacity + 10, 0,
       false},
      {"the directory's path too long for the buffer", dir + L"\\convbatch.log", dir, 0, kCapacity,
       false},
      {"the log's path could not be had", dir + L"\\convbatch.log", dir, std::size_t{0} - 1, 0,
       false},
      {"the directory's path could not be had", dir + L"\\convbatch.log", dir, 0,
       std::size_t{0} - 1, false},
  };
  for (const auto& c : cases) {
    // 0 in the table: the path's own length; -1: the call failed, which it reports as 0.
    auto size = [](std::size_t given, const std::wstring& path) {
      return given == 0 ? path.size() : given == std::size_t{0} - 1 ? 0 : given;
    };
    EXPECT_EQ(IsEntryOfDirectory(c.log.c_str(), size(c.log_size, c.log), c.dir.c_str(),
                                 size(c.dir_size, c.dir), kCapacity, L"convbatch.log",
                                 OrdinalIgnoringCase),
              c.entry)
        << c.label;
  }
}

}  // namespace
