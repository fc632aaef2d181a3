// assertOnQueue: silent on the queue it names (in a task or inside a sync,
// also nested under another queue), fatal anywhere else in the builds that
// check it.

#include <gtest/gtest.h>

#include "PTTInfra/Runtime/QueueAssert.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"

using namespace ptt;

namespace {

TEST(QueueAssert, PassesOnTheQueueAndFailsElsewhere) {
    SimulatedRuntime rt;
    auto owner = rt.makeSerialQueue("test.owner");
    auto other = rt.makeSerialQueue("test.other");
    int passed = 0;
    owner->async([&] {
        assertOnQueue(*owner);
        ++passed;
    });
    owner->async([&] {
        other->sync([&] {
            assertOnQueue(*owner);  // still inside the owner's task
            ++passed;
        });
    });
    other->sync([&] {
        owner->sync([&] {
            assertOnQueue(*owner);
            ++passed;
        });
    });
    rt.runUntilIdle();
    EXPECT_EQ(passed, 3);

    if (!kQueueAssertsEnabled) GTEST_SKIP() << "assertions are compiled out of this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(assertOnQueue(*owner), "must run on 'test.owner', runs on '\\(no queue\\)'");
    EXPECT_DEATH(other->sync([&] { assertOnQueue(*owner); }), "must run on 'test.owner', runs on 'test.other'");
}

}  // namespace
