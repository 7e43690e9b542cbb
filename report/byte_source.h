// ByteSource: where the loader's bytes come from, a file or a test's memory.
#pragma once

#include <cstddef>
#include <cstdint>

// What one read of a byte source gave.
struct Chunk {
  std::uint64_t size;  // bytes placed in the buffer, or the length of the hole
  bool hole;           // a run of zero bytes reported by its length, not read
};

// Raw bytes of a log, in order.
class ByteSource {
 public:
  // Fills at most `capacity` bytes of `buffer`; size 0 at the end or on a
  // failure. With `holes`, a hole that begins here may be reported instead.
  virtual Chunk Read(char* buffer, std::size_t capacity, bool holes) = 0;

 protected:
  ~ByteSource() = default;
};
