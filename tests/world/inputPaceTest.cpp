// A pace counts events in a sliding window; a weighted take needs room for
// all of its events at once, across the ring's wrap.

#include "inputPace.h"

#include <gtest/gtest.h>

TEST(inputPace, aTakeOfSeveralNeedsRoomForAllOfThemAndCountsThemAll)
{
    inputPace pace(4, 1000);
    ASSERT_TRUE(pace.take(0, 3));
    EXPECT_FALSE(pace.take(500, 2)) << "one free";
    EXPECT_TRUE(pace.take(500, 1));
    EXPECT_FALSE(pace.take(999, 1));
    EXPECT_FALSE(pace.take(1000, 4)) << "only the three of instant 0 have left the window";
    EXPECT_TRUE(pace.take(1000, 3));
    EXPECT_FALSE(pace.take(1499, 1));
    // Past the ring's wrap: the event of 500, then those of 1000.
    EXPECT_TRUE(pace.take(1500, 1));
    EXPECT_FALSE(pace.take(1999, 1));
    EXPECT_TRUE(pace.take(2000, 3));
    EXPECT_FALSE(pace.take(5000, 5)) << "more than the pace ever holds";
    EXPECT_TRUE(pace.take(5000, 0)) << "nothing always fits";
}

TEST(inputPaces, anEffectNeedsBothItsOwnPaceAndRoomInTheSharedBudget)
{
    inputPaces paces;
    paces.broadcasts = inputPace(5, 1000);
    // Builds send two messages each: two fit in a budget of five.
    EXPECT_TRUE(paces.take(paces.builds, 0));
    EXPECT_TRUE(paces.take(paces.builds, 0));
    EXPECT_FALSE(paces.take(paces.builds, 0));
    // A refused effect costs nothing: the last message still fits.
    EXPECT_TRUE(paces.take(paces.typingNews, 0));
    EXPECT_FALSE(paces.take(paces.typingNews, 0)) << "the budget is spent";
    // A second on, the effect's own pace holds where the budget would not.
    paces.broadcasts = inputPace(100, 1000);
    EXPECT_TRUE(paces.take(paces.jumpSounds, 1000));
    EXPECT_FALSE(paces.take(paces.jumpSounds, 1100));
    EXPECT_TRUE(paces.take(paces.jumpSounds, 1250));
}
