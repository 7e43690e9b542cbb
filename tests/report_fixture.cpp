// The runs that logreport's tests at a pseudo-terminal share.

#include "report_fixture.h"

#include <chrono>
#include <thread>

#include "report_message.h"

// Drives a program at a pseudo-terminal through its key waits and checks how it ends. The helpers
// that finish a run end in ExpectCleanExit, which waits for the exit first, because status, mode
// and leftover input are final only then. A fatal assertion returns from its own function alone,
// so each nested call is wrapped to stop its caller too.
void ExpectCleanExit(PtySession& run) {
  ASSERT_TRUE(run.WaitForExit()) << "still running";
  EXPECT_TRUE(ExitedWith(run.status(), 0)) << "status " << run.status();
  EXPECT_TRUE(SameMode(run.Mode(), run.initial_mode()));
  EXPECT_EQ(run.Unread(), "");
}

void PressAndFinish(const ChildSetup& setup, const std::string& keys, std::string* shown) {
  PtySession run(kProgram, setup);
  ASSERT_TRUE(run.WaitForKeyWait()) << "no key wait; status " << run.status() << ", output "
                                    << testing::PrintToString(run.Output());
  run.Send(keys);
  // After a hang this returns early and leaves `shown` as the caller had it.
  ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
  *shown = run.Output();
}

void ListAndFinish(const ChildSetup& setup, const std::string& list_key, const std::string& message,
                   const std::string& listing, const std::string& end_key) {
  const std::string listed = message + listing;
  PtySession run(kProgram, setup);
  ASSERT_TRUE(run.WaitForKeyWait()) << "no key wait; status " << run.status();
  EXPECT_EQ(run.Output(), message);
  run.Send(list_key);
  // The key mode may still hold from the first wait, so only the byte count tells the second wait
  // from it.
  ASSERT_TRUE(run.WaitForKeyWait(listed.size())) << "no second wait";
  // Time for anything past the listing to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(run.Output(), listed);
  run.Send(end_key);
  ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
  // Compared again, since the end key itself could have caused output.
  EXPECT_EQ(run.Output(), listed);
}

void EndAtTheSecondWait(PtySession& run, const std::string& end_key) {
  ASSERT_TRUE(run.WaitForKeyWait(ReportMessage("3").size() + kListing.size())) << "did not list";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Output of full length also fits a program that listed and then exited; still running after 200
  // ms rules that out.
  ASSERT_TRUE(run.Running()) << "no second wait";
  run.Send(end_key);
  ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(run));
  EXPECT_EQ(run.Output(), ReportMessage("3") + kListing);
}

void SendApart(PtySession& run, const std::vector<std::string>& pieces, int gap_ms) {
  for (const std::string& piece : pieces) {
    run.Send(piece);
    // The gap follows the last piece too: three pieces at 40 ms take about 120 ms, and the caller
    // resumes one gap after the last.
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
  }
}
