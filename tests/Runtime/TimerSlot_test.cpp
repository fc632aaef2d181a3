// TimerSlot: arming replaces (and cancels) what the slot held, and neither a
// cancelled timer nor one whose slot is gone runs again.

#include <gtest/gtest.h>

#include <optional>

#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "PTTInfra/Runtime/TimerSlot.h"

using namespace ptt;

namespace {

TEST(TimerSlot, ReplacingCancelsThePreviousAndTheSlotsEndCancelsItsTimer) {
    SimulatedRuntime rt;
    auto queue = rt.makeSerialQueue("test.timers");
    int first = 0, second = 0, repeating = 0;
    {
        TimerSlot slot;
        EXPECT_FALSE(slot.isArmed());
        slot.replace(queue->asyncAfter(10ms, [&] { ++first; }));
        slot.replace(queue->asyncAfter(20ms, [&] { ++second; }));
        EXPECT_TRUE(slot.isArmed());
        rt.advance(50ms);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(second, 1);

        slot.replace(queue->scheduleRepeating(10ms, 10ms, Duration::zero(), [&] { ++repeating; }));
        rt.advance(35ms);
        EXPECT_EQ(repeating, 3);
        slot.cancel();
        EXPECT_FALSE(slot.isArmed());
        rt.advance(50ms);
        EXPECT_EQ(repeating, 3);

        slot.replace(queue->scheduleRepeating(10ms, 10ms, Duration::zero(), [&] { ++repeating; }));
    }
    rt.advance(50ms);  // the slot went out of scope holding a repeating timer
    EXPECT_EQ(repeating, 3);
}

}  // namespace
