// What logreport's tests at a pseudo-terminal share: the program, a log of
// three names, the fixture of a fresh directory, and the ways a run is
// driven and checked.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child.h"
#include "pty_session.h"
#include "temp_dir.h"

inline const std::string kProgram = LOGREPORT_PATH;

inline const std::string kLog =
    "first.pcx\r\nsecond.pcx\r\na_name_of_forty_characters_exactly.pcx\r\n";
inline const std::string kListing =
    "first.pcx\nsecond.pcx\na_name_of_forty_characters_exactly.pcx\n";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// Everything a run must leave behind: status 0, the terminal's mode as it
// was, and no part of a key press left for the shell.
void ExpectCleanExit(PtySession& run);

// Starts the program, presses `keys` at its first key wait, and checks it
// ends cleanly; `shown` gets what reached the terminal. Called under
// ASSERT_NO_FATAL_FAILURE, so that a table stops at its first row that hangs.
void PressAndFinish(const ChildSetup& setup, const std::string& keys, std::string* shown);

// Starts the program, checks that `message` alone is shown at its first
// wait, lists with `list_key`, waits until the listing has reached the
// terminal and the program waits again, then ends that wait with `end_key`,
// and checks it ends cleanly with nothing more shown. Called under
// ASSERT_NO_FATAL_FAILURE.
void ListAndFinish(const ChildSetup& setup, const std::string& list_key, const std::string& message,
                   const std::string& listing, const std::string& end_key = "x");

// Once the listing is on the terminal, the program still waits (a moment is
// given it to end, which it must not), and `end_key` ends it cleanly with
// nothing more shown. Called under ASSERT_NO_FATAL_FAILURE.
void EndAtTheSecondWait(PtySession& run, const std::string& end_key);

// Sends each piece `gap_ms` after the one before, as a slow link or a
// person would.
void SendApart(PtySession& run, const std::vector<std::string>& pieces, int gap_ms);

// Each file's tests derive a suite of their own from this one.
class Report : public ::testing::Test {
 protected:
  ChildSetup Setup() const {
    ChildSetup s;
    s.dir = dir_.path();
    return s;
  }
  std::string Log() const { return dir_ / "convbatch.log"; }
  void WriteLog(const std::string& bytes) const { WriteFile(Log(), bytes); }

  TempDir dir_;
};
