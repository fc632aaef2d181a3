#pragma once

// Runs a test in a process of its own, for what a test cannot take back
// from its process once it has used it: the system bus Qt opens first is the
// process's for good, and GDBus's session connection (with libsecret's
// Secret Service on it, which QtKeychain uses) outlives the private bus it
// was made on and ends the process with SIGTERM when that bus goes away.
// Such a test, run with others in one process (a test program run whole, by
// hand), would break the ones after it or depend on the ones before.
//
// The test starts with PTT_TEST_IN_A_PROCESS_OF_ITS_OWN(): the program runs
// again with only that test, in a child marked by the environment, and the
// test takes the child's outcome (a failure, a skip with its reason, a pass);
// the child's output is the test's own. In the child the macro does nothing
// and the test goes on.

#include <gtest/gtest.h>

#include <string>

namespace ptt::test {

struct OwnProcessOutcome {
    bool inOwnProcess = false;  // this is the child: the test goes on here
    bool skipped = false;
    std::string skipReason;
};

// Runs the current test in a child, unless this is that child. A child that
// fails, crashes or cannot start is a failure of the current test.
OwnProcessOutcome runInAProcessOfItsOwn();

}  // namespace ptt::test

#define PTT_TEST_IN_A_PROCESS_OF_ITS_OWN()                                                                    \
    if (const auto ptt_own_process_ = ::ptt::test::runInAProcessOfItsOwn(); !ptt_own_process_.inOwnProcess) { \
        if (ptt_own_process_.skipped) GTEST_SKIP() << ptt_own_process_.skipReason;                            \
        return;                                                                                               \
    }
