// A library preloaded into logreport by the tests, to make the faults of a
// failing disk or an odd reader that a test cannot make otherwise:
//   CONVLOG_EIO_FROM=N      pread of the log at offset N or later fails with EIO
//   CONVLOG_ONE_BYTE_WRITES  a write to standard output takes one byte at a time
//   CONVLOG_NO_TINFO         no tinfo library of its own opens, as where ncurses
//                            is built without one

// Both of the C library's names for pread are replaced, so this file sees
// them as they are, without the build's 64-bit renaming.
#undef _FILE_OFFSET_BITS

#include <dlfcn.h>
#include <errno.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool FailsAt(off_t offset) {
  const char* from = std::getenv("CONVLOG_EIO_FROM");
  return from != nullptr && offset >= std::atoll(from);
}

}  // namespace

// The C library declares these with reserved names for their parameters.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  static auto real = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  if (FailsAt(offset)) {
    errno = EIO;
    return -1;
  }
  return real(fd, buf, count, offset);
}

ssize_t pread64(int fd, void* buf, size_t count, off64_t offset) {
  static auto real = Next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  if (FailsAt(offset)) {
    errno = EIO;
    return -1;
  }
  return real(fd, buf, count, offset);
}

void* dlopen(const char* file, int mode) {
  static auto real = Next<void* (*)(const char*, int)>("dlopen");
  if (file != nullptr && std::getenv("CONVLOG_NO_TINFO") != nullptr &&
      (std::strcmp(file, "libtinfo.so.6") == 0 || std::strcmp(file, "libtinfow.so.6") == 0))
    return nullptr;
  return real(file, mode);
}

ssize_t write(int fd, const void* buf, size_t count) {
  static auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
  if (fd == 1 && count > 1 && std::getenv("CONVLOG_ONE_BYTE_WRITES") != nullptr) count = 1;
  return real(fd, buf, count);
}
}
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
