// TempDir and the files the tests make, under the run's directory.
#pragma once

#include <sys/types.h>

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

// The process groups of the children a test starts, recorded in the run's
// directory ($TMPDIR/children) while they may be running, with the leader's
// start time, so that the run's cleanup can end them by id should a test be
// stopped at its time limit, and leave alone a later process of that id.
// A group is signalled before its leader is reaped, while the id is ours.
void RecordChildGroup(pid_t group);
void ForgetChildGroup(pid_t group);
// Whether a child has ended, leaving it unreaped, so that its id and its
// group's stay ours.
bool ChildEnded(pid_t child);
// Ends a child's group, then reaps the child and forgets the group.
void EndChildGroup(pid_t child);
// Ends a recorded group that is not our child's (a shell's job), unless its
// id now names a process of another start time, and forgets it.
void EndRecordedGroup(pid_t group);
// In a child just forked: a session and process group of its own, recorded,
// and death with the test's thread that forked it (tests fork from the main
// thread).
void BecomeChildGroup();

// Runs `body` in a child that has become the unprivileged user "nobody" when
// this process is root; returns the child's exit status, or -1.
int RunAsNobody(int (*body)(const std::string&), const std::string& arg);
// Whether "nobody" may enter the directory `path` (as under a TMPDIR inside
// a directory only root may enter, it may not); true when not root.
bool NobodyCanReach(const std::string& path);
