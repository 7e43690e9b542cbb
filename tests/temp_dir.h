// TempDir and the files the tests make, under the run's directory.
#pragma once

#include <string>

// The run's own directory: $TMPDIR as the run's wrapper sets it (or /tmp).
std::string RunDirectory();

// A fresh directory under it that anyone may enter, removed with all it holds.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);  // without following a link

// A copy of `program` in `dir` that any user may run, wherever the build lies.
std::string CopyExecutable(const std::string& program, const TempDir& dir);
