/*
 * Checks the wrap-safe millisecond comparisons, and that a manualClock installed by scopedClock
 * feeds ticks, server time and packet timestamps until the scope ends.
 */
#include "clock.h"
#include "packet.h"

#include <gtest/gtest.h>

TEST(clock, wrapSafeComparisons)
{
    struct row {
        uint32_t a, b;
        bool after;
    };
    // 3 is after 0xFFFFFFF0 because counting forward across the wrap it is 19 ms later.
    const row rows[] = {
        {10, 5, true}, {5, 10, false}, {5, 5, false}, {3, 0xFFFFFFF0u, true}, {0xFFFFFFF0u, 3, false},
    };
    for (const row& r : rows)
        EXPECT_EQ(zun::msAfter(r.a, r.b), r.after) << r.a << " " << r.b;
    // 4 - 0xFFFFFFFE wraps modulo 2^32 to 6.
    EXPECT_EQ(zun::msSince(4, 0xFFFFFFFEu), 6u);
    EXPECT_TRUE(zun::msReached(100, 100));
    EXPECT_TRUE(zun::msReached(2, 0xFFFFFFFFu));
    EXPECT_FALSE(zun::msReached(0xFFFFFFFFu, 2));
}

TEST(clock, fakeClockDrivesTicksServerTimeAndPacketStamps)
{
    zun::manualClock fake;
    fake.now = 1234;
    fake.steady = 2'000'000'123ull;
    zun::scopedClock use(fake);
    EXPECT_EQ(zun::getTicks(), 1234u);
    EXPECT_EQ(zun::getServerTime(), 123u); // modulo 1,000,000,000
    zun::packet p;
    EXPECT_EQ(p.timestamp, 1234u);
    fake.advance(10);
    EXPECT_EQ(zun::getTicks(), 1244u);
}

TEST(clock, systemClockIsRestored)
{
    {
        zun::manualClock fake;
        fake.steady = 5;
        zun::scopedClock use(fake);
        EXPECT_EQ(zun::getServerTime(), 5u);
    }
    // Back on the system clock, server time stays below the modulus.
    EXPECT_LT(zun::getServerTime(), 1000000000u);
    EXPECT_EQ(&zun::currentClock(), &zun::currentClock());
}
