#include "clock.h"
#include "mainLoop.h"
#include "unifiedWorld.h"

#include <gtest/gtest.h>

TEST(mainLoop, pacingDelayTable)
{
    struct row {
        uint32_t lastTick, now, delay;
    };
    const row rows[] = {
        {0, 5000, 0},                   // the first tick does not sleep
        {1000, 1005, 15},               // reached 5 ms after the last
        {1000, 1020, 0},                // exactly on time
        {1000, 1045, 0},                // late: no sleep, nothing caught up
        {0xFFFFFFF0u, 0xFFFFFFF5u, 15}, // just before the wrap
        {0xFFFFFFF8u, 2, 10},           // across the wrap
    };
    for (const row& r : rows)
        EXPECT_EQ(pacingDelay(r.lastTick, r.now), r.delay) << r.lastTick << " " << r.now;
}

TEST(mainLoop, ticksArePacedToTwentyMilliseconds)
{
    zun::manualClock clock;
    clock.now = 7000;
    zun::scopedClock use(clock);
    unifiedWorld world;
    mainLoop loop(world);
    loop.tick();
    EXPECT_EQ(clock.delayed, 0u);
    EXPECT_EQ(loop.lastTickMs, 7000u);
    clock.advance(5);
    loop.tick();
    EXPECT_EQ(clock.delayed, 15u);
    EXPECT_EQ(loop.lastTickMs, 7020u);
    clock.advance(30); // a slow tick
    loop.tick();
    EXPECT_EQ(clock.delayed, 15u);
    EXPECT_EQ(loop.lastTickMs, 7050u);
}
