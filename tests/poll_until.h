// PollUntil: the tests' one bounded wait.
#pragma once

#include <chrono>
#include <thread>

// The tests' one bounded wait: asks `ready` every `step_ms` until it holds
// or `timeout_ms` have passed, and says whether it held. `ready` is asked
// once more at the deadline, so a wait never fails on a late look alone.
template <typename Ready>
bool PollUntil(int timeout_ms, Ready&& ready, int step_ms = 2) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    bool past = std::chrono::steady_clock::now() >= deadline;
    if (ready()) return true;
    if (past) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
  }
}
