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
#include "handled_signals.h"
#include "temp_dir.h"

namespace {

// In the child: 0 when every handler holds every handled signal, else the
// number of the first signal whose handler does not.
int CheckMasks() {
  int master, slave;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 200;
  if (!EnterKeyMode(slave)) return 201;
  const std::vector<HandledSignal> handled = HandledSignals();
  for (const HandledSignal& h : handled) {
    struct sigaction act;
    if (sigaction(h.sig, nullptr, &act) != 0) return 202;
    if (act.sa_handler == SIG_DFL || act.sa_handler == SIG_IGN) return h.sig;
    for (const HandledSignal& other : handled)
      if (sigismember(&act.sa_mask, other.sig) != 1) return h.sig;
  }
  return 0;
}

TEST(KeyMode, EveryHandlerHoldsEveryHandledSignal) {
  int result = RunInChild(CheckMasks);
  ASSERT_GE(result, 0) << "the check did not end";
  EXPECT_EQ(result, 0) << "the handler of signal " << result << " lets a handled signal in";
}

}  // namespace
