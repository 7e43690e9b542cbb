// The key mode's signal handlers, looked at from inside: each runs with
// every handled signal held, so that no handler sees the saved mode while
// another one writes it. Checked in a child, which the handlers are then
// installed in, at a pseudo-terminal of its own.

#include "report/terminal/key_mode.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "child.h"
#include "temp_dir.h"

namespace {

std::vector<int> HandledSignals() {
  std::vector<int> s = {SIGTERM, SIGHUP,  SIGINT, SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM, SIGVTALRM,
                        SIGPROF, SIGXCPU, SIGIO,  SIGPWR,  SIGSTKFLT, SIGSEGV, SIGBUS,  SIGFPE,
                        SIGILL,  SIGTRAP, SIGSYS, SIGABRT, SIGTSTP,   SIGTTIN, SIGTTOU, SIGCONT};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) s.push_back(sig);
  return s;
}

// In the child: 0 when every handler holds every handled signal, else the
// number of the first signal whose handler does not.
int CheckMasks() {
  int master, slave;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 200;
  if (!EnterKeyMode(slave)) return 201;
  const std::vector<int> handled = HandledSignals();
  for (int sig : handled) {
    struct sigaction act;
    if (sigaction(sig, nullptr, &act) != 0) return 202;
    if (act.sa_handler == SIG_DFL || act.sa_handler == SIG_IGN) return sig;
    for (int other : handled)
      if (sigismember(&act.sa_mask, other) != 1) return sig;
  }
  return 0;
}

TEST(KeyMode, EveryHandlerHoldsEveryHandledSignal) {
  int result = RunInChild(CheckMasks);
  ASSERT_GE(result, 0) << "the check did not end";
  EXPECT_EQ(result, 0) << "the handler of signal " << result << " lets a handled signal in";
}

}  // namespace
