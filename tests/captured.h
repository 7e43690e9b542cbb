// Captured: what a write to a stdio stream produces, as a string.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// What `write` writes to a stream, as a string.
template <typename Write>
std::string Captured(Write&& write) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  if (out == nullptr) return "";
  write(out);
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
}
