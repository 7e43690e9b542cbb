// Small pipes for the programs' standard streams, with bounded reads and writes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

// A pipe whose buffer is as small as Linux allows, so that a reader that
// holds back makes the writer wait.
class SmallPipe {
 public:
  SmallPipe() {
    if (pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    fcntl(fds_[1], F_SETPIPE_SZ, 4096);
  }
  ~SmallPipe() {
    CloseWriter();
    close(fds_[0]);
  }
  SmallPipe(const SmallPipe&) = delete;
  SmallPipe& operator=(const SmallPipe&) = delete;

  int writer() const { return fds_[1]; }
  // The child has its own copy; the test's must go for the end to be seen.
  void CloseWriter() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }

  // Reads until `size` bytes have come in all, the writer's end is closed,
  // or `timeout_ms` has passed; at most `step` bytes a read, `pause_ms`
  // apart, as a slow reader would. Never more than `size` bytes.
  std::string Read(std::size_t size, int timeout_ms, std::size_t step = 65536, int pause_ms = 0) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[65536];
    while (got.size() < size) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) break;
      pollfd p = {fds_[0], POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
      std::size_t want = std::min({step, sizeof buf, size - got.size()});
      ssize_t n = read(fds_[0], buf, want);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    return got;
  }

 private:
  int fds_[2] = {-1, -1};
};
