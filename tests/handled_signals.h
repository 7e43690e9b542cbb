// The signals the key mode handles, and what each does, as the tests expect it.
#pragma once

#include <signal.h>

#include <vector>

enum class OnSignal {
  kEnds,     // the user's mode back, then the end by the signal
  kFault,    // the same, passed on to whatever handled it before
  kStops,    // the user's mode back, stopped; the key mode again on waking
  kResumes,  // the key mode again
};

struct HandledSignal {
  int sig;
  OnSignal action;
};

// Every handled signal; of the real-time ones, which all end the program,
// only the first, a middle one and the last where `every_real_time` is false.
inline std::vector<HandledSignal> HandledSignals(bool every_real_time = true) {
  std::vector<HandledSignal> handled = {
      {SIGTERM, OnSignal::kEnds},   {SIGHUP, OnSignal::kEnds},    {SIGINT, OnSignal::kEnds},
      {SIGQUIT, OnSignal::kEnds},   {SIGUSR1, OnSignal::kEnds},   {SIGUSR2, OnSignal::kEnds},
      {SIGALRM, OnSignal::kEnds},   {SIGVTALRM, OnSignal::kEnds}, {SIGPROF, OnSignal::kEnds},
      {SIGXCPU, OnSignal::kEnds},   {SIGIO, OnSignal::kEnds},     {SIGPWR, OnSignal::kEnds},
      {SIGSTKFLT, OnSignal::kEnds}, {SIGSEGV, OnSignal::kFault},  {SIGBUS, OnSignal::kFault},
      {SIGFPE, OnSignal::kFault},   {SIGILL, OnSignal::kFault},   {SIGTRAP, OnSignal::kFault},
      {SIGSYS, OnSignal::kFault},   {SIGABRT, OnSignal::kFault},  {SIGTSTP, OnSignal::kStops},
      {SIGTTIN, OnSignal::kStops},  {SIGTTOU, OnSignal::kStops},  {SIGCONT, OnSignal::kResumes},
  };
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    if (every_real_time || sig == SIGRTMIN || sig == SIGRTMIN + 5 || sig == SIGRTMAX)
      handled.push_back({sig, OnSignal::kEnds});
  }
  return handled;
}
